/*
 * Feeds recorded frame pairs to a capture sink from a separate thread, in place of live audio.
 * Opening the capture moves the pairs out of the source and starts the feeder, which then talks to
 * the rest only through the sink, the shared gate and the shared counters. The gate carries the
 * stop flag in both directions: the capture's stop sets it for the feeder, and the feeder sets it
 * itself in the stop scenario. The feeder slot outlives the capture when the caller keeps its own
 * pointer to it, which it needs for joining the thread at the end.
 */
#include "replay/replay_capture.h"

#include "audio/audio_frame.h"

#include <stdexcept>
#include <system_error>

namespace tsl::replay {
namespace {

audio::AudioFrame frame_of(std::vector<float> samples, std::uint64_t start_ms, std::uint64_t end_ms,
                           std::uint8_t source) {
    audio::AudioFrame frame;
    frame.samples = std::move(samples);
    frame.start_ms = start_ms;
    frame.end_ms = end_ms;
    frame.source = source;
    return frame;
}

// Sleeps until the next pair is due; pair i is due at start + i * pace.
class PaceClock {
public:
    explicit PaceClock(std::chrono::nanoseconds pace)
        : pace_(pace), start_(std::chrono::steady_clock::now()) {}
    void wait_next() {
        // Counted before the sleep, so the first pair goes out at once and the second is due one
        // pace after the start. At 30 ms, the wait after the third pair ends at start + 90 ms; if
        // the sink was slow and that time has passed, there is no sleep and the feeder catches up.
        ++sent_;
        if (pace_.count() > 0) {
            std::this_thread::sleep_until(start_ + pace_ * sent_);
        }
    }

private:
    std::chrono::nanoseconds pace_;
    std::chrono::steady_clock::time_point start_;
    std::int64_t sent_ = 0;
};

class ReplayLoopCapture final : public pipeline::LoopCapture {
public:
    explicit ReplayLoopCapture(ReplaySource source) : source_(std::move(source)) {}

    Status open(audio::FrameSink sink) override {
        return start_replay_capture(source_, std::move(sink));
    }
    void pause() override {}
    Status rebuild() override { return {}; }
    // Only raises the flag: the feeder sees it before its next pair, so a pair being sent, or a
    // sleep under way, still finishes.
    void stop() override { source_.gate->stopped.store(true); }
    std::size_t open_stream_count() const override { return 2; }

private:
    ReplaySource source_;
};

}  // namespace

Status start_replay_capture(ReplaySource& source, audio::FrameSink sink) {
    std::lock_guard lock(source.feeder->mutex);
    // Checked before the pairs are moved, so a refused second start leaves the source's pairs as
    // they are.
    if (source.feeder->thread) {
        return fail("replay capture cannot be started twice");
    }
    std::vector<ReplayFramePair> pairs = std::move(source.pairs);
    source.pairs.clear();
    auto body = [pairs = std::move(pairs), gate = source.gate, sink = std::move(sink),
                 tail = source.tail_pairs, tail_length = source.tail_length,
                 scenario = source.scenario, pace = source.pace,
                 panicked = source.feeder->panicked]() mutable {
        // An exception that left the thread's body would end the process through std::terminate;
        // it is turned into the flag that join_replay_feeder reports.
        try {
            replay_feeder_thread(std::move(pairs), gate, std::move(sink), tail, tail_length,
                                 scenario, pace);
        } catch (...) {
            panicked->store(true);
        }
    };
    try {
        source.feeder->thread.emplace(std::move(body));
    } catch (const std::system_error&) {
        throw std::runtime_error("failed to spawn thread");
    }
    return {};
}

void replay_feeder_thread(std::vector<ReplayFramePair> pairs, audio::CaptureGate gate,
                          audio::FrameSink sink,
                          std::shared_ptr<std::atomic<std::uint64_t>> tail_pairs,
                          std::uint64_t tail_length, ReplayScenario scenario,
                          std::chrono::nanoseconds pace) {
    const std::size_t d = pairs.size();
    // The pause starts a third of the way in and lasts 10 pairs or until the pairs end. With 30
    // pairs it covers pairs 10 to 19 and lifts before pair 20; with 12 it starts at pair 4 and r
    // equals d, so the loop never reaches the resume.
    const std::size_t g = std::max<std::size_t>(d / 3, 1);
    const std::size_t r = std::min(d, g + 10);
    const bool pausing = scenario == ReplayScenario::PauseResume;
    const bool stopping = scenario == ReplayScenario::Stop;
    PaceClock clock(pace);
    for (std::size_t k = 0; k < d; ++k) {
        if (gate->stopped.load()) {
            break;
        }
        if (pausing && k == g) {
            audio::set_capture_paused(gate, true);
        }
        if (pausing && k == r) {
            audio::set_capture_paused(gate, false);
        }
        ReplayFramePair& pair = pairs[k];
        sink(frame_of(std::move(pair.user), pair.start_ms, pair.end_ms, audio::kMicrophoneSource));
        sink(frame_of(std::move(pair.other), pair.start_ms, pair.end_ms, audio::kLoopbackSource));
        // With 30 pairs the stop comes right after the 15th. A single pair gives d / 2 = 0 and
        // stops after that pair; with no pairs the loop body never runs and the flag stays unset.
        if (stopping && k + 1 >= d / 2) {
            gate->stopped.store(true);
            break;
        }
        clock.wait_next();
    }
    if (pausing && r == d) {
        // A run too short for the pause to end inside it resumes before its tail.
        audio::set_capture_paused(gate, false);
    }
    if (!stopping && !gate->stopped.load()) {
        for (std::uint64_t t = 0; t < tail_length && !gate->stopped.load(); ++t) {
            // Tail times continue from the number of pairs, not from the last pair's end: after 30
            // pairs the first silent pair starts at 30 * kFrameMs.
            const std::uint64_t start_ms = (d + t) * audio::kFrameMs;
            const std::uint64_t end_ms = start_ms + audio::kFrameMs;
            sink(frame_of(std::vector<float>(audio::kFrameSamples, 0.0F), start_ms, end_ms,
                          audio::kMicrophoneSource));
            sink(frame_of(std::vector<float>(audio::kFrameSamples, 0.0F), start_ms, end_ms,
                          audio::kLoopbackSource));
            tail_pairs->fetch_add(1);
            clock.wait_next();
        }
    }
    sink = nullptr;
}

pipeline::LoopCapturePtr replay_loop_capture(ReplaySource source) {
    return std::make_unique<ReplayLoopCapture>(std::move(source));
}

bool join_replay_feeder(FeederSlot& slot) {
    std::optional<std::thread> thread;
    {
        std::lock_guard lock(slot.mutex);
        // The thread is moved out under the lock and joined after it is released, so the mutex is
        // not held for as long as the feeder runs. A second call finds the slot empty and returns
        // false.
        thread.swap(slot.thread);
    }
    if (!thread) {
        return false;
    }
    thread->join();
    return slot.panicked->load();
}

}  // namespace tsl::replay
