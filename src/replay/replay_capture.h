#pragma once
// The replay's frame source: a feeder thread that sends the frame pairs (user frame, then other
// frame) to the capture loop's sink at one pair per pace interval, plays the scenario's pause,
// resume or stop on the gate, adds a silent tail and then drops the sink, which ends the loop's
// channel. Pausing and resuming the capture do nothing (the sink drops frames while the gate is
// paused); stopping it sets the gate's stopped flag. Thread rule: the capture belongs to the loop's
// thread; the feeder owns the sink; the feeder slot is shared with the caller, who joins the
// feeder after the loop has returned.
#include "app/pipeline/loop_capture.h"
#include "audio/capture_gate.h"
#include "audio/frame_sink.h"
#include "common/error.h"
#include "replay/replay_scenario.h"
#include "replay/replay_tracks.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tsl::replay {

/// Silent pairs sent after the last pair unless the run stops.
inline constexpr std::uint64_t kTailPairs = 20;
inline constexpr std::chrono::milliseconds kReplayPace{30};

/// Where the feeder's thread is kept until the caller joins it.
struct FeederSlot {
    std::mutex mutex;
    std::optional<std::thread> thread;  // guarded by mutex
    /// Set when the feeder's body ended by an exception; the feeder holds this flag, not the
    /// slot that holds its thread.
    std::shared_ptr<std::atomic<bool>> panicked = std::make_shared<std::atomic<bool>>(false);
};

struct ReplaySource {
    std::vector<ReplayFramePair> pairs;
    audio::CaptureGate gate;
    /// Silent tail pairs sent so far.
    std::shared_ptr<std::atomic<std::uint64_t>> tail_pairs =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<FeederSlot> feeder = std::make_shared<FeederSlot>();
    std::uint64_t tail_length = kTailPairs;
    ReplayScenario scenario = ReplayScenario::Short;
    /// Time from one pair's send to the next; zero sends as fast as the sink takes them.
    std::chrono::nanoseconds pace = kReplayPace;
};

/// Takes the pairs out of the source and starts the feeder with them and `sink`; fails with
/// "replay capture cannot be started twice" (dropping the sink) when the slot already holds a
/// feeder. A thread that cannot be started throws std::runtime_error.
Status start_replay_capture(ReplaySource& source, audio::FrameSink sink);

/// The feeder's body. Sleeps to an absolute schedule, so the pace does not drift.
void replay_feeder_thread(std::vector<ReplayFramePair> pairs, audio::CaptureGate gate,
                          audio::FrameSink sink,
                          std::shared_ptr<std::atomic<std::uint64_t>> tail_pairs,
                          std::uint64_t tail_length, ReplayScenario scenario,
                          std::chrono::nanoseconds pace);

/// The capture loop's view of the source. Its release neither stops nor joins the feeder.
pipeline::LoopCapturePtr replay_loop_capture(ReplaySource source);

/// Takes the feeder out of the slot and joins it; true when there was one and it ended by an
/// exception.
bool join_replay_feeder(FeederSlot& slot);

}  // namespace tsl::replay
