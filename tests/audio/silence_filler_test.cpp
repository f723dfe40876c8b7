/*
 * Checks that the silence filler adds zero frames to the loopback timeline wherever the stream has
 * fallen behind the clock. A pass compares unpaused time since the start with the timeline's next
 * slot and fills the 30 ms slots that have wholly gone by. Most tests call the pass with made-up
 * times and need no waiting; the last runs the filler's thread beside a real producer on the same
 * sink, timeline and gate.
 */
#include "audio/silence_filler.h"

#include "audio/frame_producer.h"
#include "common/monotonic_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tsl::audio {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

struct FillerFixture {
    FillerFixture()
        : sink([this](AudioFrame frame) {
              // The threaded test delivers frames from two threads at once, so the list is guarded
              // here and in starts().
              std::lock_guard lock(mutex);
              frames.push_back(std::move(frame));
          }),
          filler{
              0, std::make_shared<std::atomic<bool>>(true), gate, loopback, sink, kLoopbackSource} {
    }
    std::vector<std::uint64_t> starts() {
        std::lock_guard lock(mutex);
        std::vector<std::uint64_t> s;
        for (const auto& f : frames) {
            s.push_back(f.start_ms);
        }
        return s;
    }

    std::mutex mutex;
    std::vector<AudioFrame> frames;
    SharedFrameSink sink;
    CaptureGate gate;
    SourceTimeline loopback;
    SilenceFiller filler;
};

TEST(SilenceFiller, FillsTheWholeSlotsOfASilentStart) {
    FillerFixture f;
    silence_filler_pass(f.filler, 29 * kMs);
    EXPECT_TRUE(f.frames.empty());
    // 95 ms hold three whole slots; the remaining 5 ms wait for a later pass.
    silence_filler_pass(f.filler, 95 * kMs);
    EXPECT_EQ(f.starts(), (std::vector<std::uint64_t>{0, 30, 60}));
    EXPECT_EQ(f.loopback.next_start_ms(), 90u);
    for (const auto& frame : f.frames) {
        EXPECT_EQ(frame.source, kLoopbackSource);
        EXPECT_EQ(frame.end_ms, frame.start_ms + 30);
        EXPECT_EQ(frame.samples, std::vector<float>(kFrameSamples, 0.0f));
    }
}

TEST(SilenceFiller, ATenSecondPauseAddsNothingAndOnlyUnpausedTimeIsCaughtUp) {
    FillerFixture f;
    set_capture_paused(f.gate, true, 1'000 * kMs);
    silence_filler_pass(f.filler, 5'000 * kMs);
    EXPECT_EQ(f.loopback.next_start_ms(), 990u);  // 1 s of unpaused time: 33 slots
    silence_filler_pass(f.filler, 11'000 * kMs);
    EXPECT_EQ(f.loopback.next_start_ms(), 990u);
    set_capture_paused(f.gate, false, 11'000 * kMs);
    silence_filler_pass(f.filler, 11'500 * kMs);
    // 1000 ms before the pause plus 500 ms after it make 1500 ms, or 50 slots; the ten paused
    // seconds never count.
    EXPECT_EQ(f.loopback.next_start_ms(), 1'500u);  // 1.5 s unpaused
    EXPECT_EQ(f.frames.size(), 50u);
}

TEST(SilenceFiller, LeavesATimelineThatKeepsPaceAlone) {
    FillerFixture f;
    for (int i = 0; i < 4; ++i) {
        f.loopback.take_slot();  // the loopback stream delivered 120 ms
    }
    // The next slot runs from 120 to 150 ms, so at 140 ms it is not over and still belongs to the
    // stream.
    silence_filler_pass(f.filler, 140 * kMs);
    EXPECT_TRUE(f.frames.empty());
    silence_filler_pass(f.filler, 150 * kMs);
    EXPECT_EQ(f.starts(), (std::vector<std::uint64_t>{120}));
}

TEST(SilenceFiller, ThreadSharesTheTimelineWithTheStreamAndStopsWhenAsked) {
    FillerFixture f;
    // Set before the thread starts, because the thread reads it and the fixture's 0 would count
    // all the time since the clock's origin as silence.
    f.filler.start_ns = monotonic_now_ns();
    auto producer = make_frame_producer({48000, 2}, kLoopbackSource, f.sink, f.loopback, f.gate);
    ASSERT_TRUE(producer);

    std::thread filler_thread([&] { silence_filler_thread(f.filler); });
    const std::vector<float> block(2 * 480, 0.25f);
    for (int i = 0; i < 40; ++i) {  // 40 blocks of 10 ms, faster than real time
        on_capture_samples(*producer, block);
        if (i == 20) {
            set_capture_paused(f.gate, true);
        }
        if (i == 30) {
            set_capture_paused(f.gate, false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The flag ends the thread's loop, and the join must come before the frames are judged, or a
    // late one could be missed.
    f.filler.running->store(false);
    filler_thread.join();

    // Every slot of the loopback timeline was taken exactly once, by the stream or the filler.
    std::vector<std::uint64_t> starts = f.starts();
    // Two threads deliver, so the recorded order need not be the order of time.
    std::sort(starts.begin(), starts.end());
    ASSERT_FALSE(starts.empty());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i], 30 * i);
    }
    EXPECT_EQ(std::set<std::uint64_t>(starts.begin(), starts.end()).size(), starts.size());
}

}  // namespace
}  // namespace tsl::audio
