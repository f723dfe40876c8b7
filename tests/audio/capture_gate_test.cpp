/*
 * Checks the pause switch of a shared capture gate, with hand-picked nanosecond times so that the
 * paused total can be compared exactly. set_capture_paused returns the value it replaced, and only
 * a real change from running to paused adds to pause_epoch. capture_paused_total is given its own
 * reading time, which matters only while a pause is open. The last test drops the explicit times
 * and lets four threads race on one gate.
 */
#include "audio/capture_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tsl::audio {
namespace {

using std::chrono::nanoseconds;

TEST(CaptureGate, PausingTwiceReportsThePreviousValueAndCountsOneEpoch) {
    const CaptureGate gate = new_capture_shared_state();
    EXPECT_FALSE(set_capture_paused(gate, true, 100));
    // The pause still counts from 100, so the total at 300 is 200; a restart at 200 would give
    // 100.
    EXPECT_TRUE(set_capture_paused(gate, true, 200));
    EXPECT_EQ(gate->pause_epoch.load(), 1u);
    // The second call did not restart the pause.
    EXPECT_EQ(capture_paused_total(gate, 300), nanoseconds(200));
}

TEST(CaptureGate, ResumingARunningGateChangesNothing) {
    const CaptureGate gate = new_capture_shared_state();
    EXPECT_FALSE(set_capture_paused(gate, false, 100));
    EXPECT_FALSE(gate->paused.load());
    EXPECT_EQ(gate->pause_epoch.load(), 0u);
    EXPECT_EQ(capture_paused_total(gate, 1'000), nanoseconds(0));
}

TEST(CaptureGate, PausedTotalIncludesTheRunningPauseThenSumsFinishedOnes) {
    const CaptureGate gate = new_capture_shared_state();
    set_capture_paused(gate, true, 1'000);
    EXPECT_EQ(capture_paused_total(gate, 1'500), nanoseconds(500));
    EXPECT_TRUE(set_capture_paused(gate, false, 2'000));
    // Once resumed, the reading time no longer counts: at 9,000 the total is still 2,000 - 1,000.
    EXPECT_EQ(capture_paused_total(gate, 9'000), nanoseconds(1'000));
    set_capture_paused(gate, true, 10'000);
    set_capture_paused(gate, false, 10'250);
    // The finished pauses add up: 1,000 + 250.
    EXPECT_EQ(capture_paused_total(gate, 20'000), nanoseconds(1'250));
    EXPECT_EQ(gate->pause_epoch.load(), 2u);
}

TEST(CaptureGate, ResetClearsTheSessionButKeepsEpochHandledAndDropped) {
    const CaptureGate gate = new_capture_shared_state();
    // The gate is left paused on purpose, so the reset has an open pause start to clear.
    set_capture_paused(gate, true, 1'000);
    gate->stopped = true;
    gate->pauses_handled = 3;
    gate->frames_dropped = 7;
    gate->live_overruns = 2;
    gate->echo_drops = 5;

    reset_capture_gate(gate);

    EXPECT_FALSE(gate->paused.load());
    EXPECT_FALSE(gate->stopped.load());
    EXPECT_EQ(gate->live_overruns.load(), 0u);
    EXPECT_EQ(gate->echo_drops.load(), 0u);
    EXPECT_EQ(capture_paused_total(gate, 50'000), nanoseconds(0));
    EXPECT_EQ(gate->pause_epoch.load(), 1u);
    EXPECT_EQ(gate->pauses_handled.load(), 3u);
    EXPECT_EQ(gate->frames_dropped.load(), 7u);
    // No stale pause start survives: a later resume adds nothing.
    EXPECT_FALSE(set_capture_paused(gate, false, 60'000));
    EXPECT_EQ(capture_paused_total(gate, 70'000), nanoseconds(0));
}

TEST(CaptureGate, CopiesShareOneStateAndFreshGatesDoNot) {
    const CaptureGate owner = new_capture_shared_state();
    const CaptureGate copy = owner;  // NOLINT(performance-unnecessary-copy-initialization)
    set_capture_paused(copy, true, 10);
    EXPECT_TRUE(owner->paused.load());
    EXPECT_FALSE(new_capture_shared_state()->paused.load());
}

TEST(CaptureGate, ConcurrentTogglesKeepEpochAndClockConsistent) {
    const CaptureGate gate = new_capture_shared_state();
    constexpr int kRounds = 2000;
    std::atomic<int> pauses_entered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Threads with even and odd t start in opposite phase, so pause and resume
                // requests meet.
                const bool pause = (i + t) % 2 == 0;
                // True only when this call replaced false with true, the one transition that
                // raises the epoch. Two threads both seeing false for the same pause would count
                // it twice here and break the equality below.
                if (set_capture_paused(gate, pause) != pause && pause) {
                    pauses_entered.fetch_add(1);
                }
                (void)capture_paused_total(gate);
                (void)gate->paused.load();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Compared only after every thread has joined, when neither count can still move.
    EXPECT_EQ(gate->pause_epoch.load(), static_cast<std::uint64_t>(pauses_entered.load()));
}

}  // namespace
}  // namespace tsl::audio
