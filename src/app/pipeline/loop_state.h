#pragma once
// The private state of one capture loop run, shared by the loop's frame handling and the live
// stream routing of a speaker whose engine streams live. Not thread-safe: owned by the capture
// thread; the gate cells, counters and alive flags inside are atomics shared with other threads.
#include "app/wire/event_payloads.h"
#include "app/pipeline/pipeline_counters.h"
#include "app/pipeline/stt_worker.h"
#include "audio/capture_gate.h"
#include "audio/level_history.h"
#include "vad/detector.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tsl::pipeline {

/// A live stream is limited once it spans 20,000 ms of timeline or more.
inline constexpr std::uint64_t kLiveStreamLimitMs = 20000;

/// The current stream of a live speaker beyond its `streaming` flag.
struct LiveStreamState {
    /// startMs of the first frame streamed since the stream was last closed.
    std::optional<std::uint64_t> stream_start_ms;
    /// Every frame streamed since then, joined (echo guard; the utterance of a cut stream).
    std::optional<audio::AudioFrame> pending_live_audio;
};

/// Speech the loop is about to hand to a worker.
struct Release {
    audio::AudioFrame audio;
    app::SegmentTiming timing;
    /// Why the detector released the audio; None for a live stream's boundary release.
    vad::VadFlushReason flush_reason = vad::VadFlushReason::None;
    /// Live only: the stream reached its limit.
    bool limit_reached = false;
    /// Live only: audio gathered at a limit or left-speech boundary, judged by the echo checks.
    std::vector<audio::AudioFrame> extra_frames;
};

struct CaptureLoopState {
    audio::CaptureGate gate;
    PipelineCountersPtr counters;
    SttWorkers workers;
    std::array<vad::VadState, 2> detectors;
    /// Present exactly while the echo guard is active (headset mode off).
    std::optional<audio::LevelHistory> history;
    std::array<bool, 2> streaming{};
    std::array<LiveStreamState, 2> live;
    /// The pause epoch stamped on everything the loop queues.
    std::uint64_t applied_epoch = 0;
};

/// streaming false, no start, no pending audio.
void clear_live_state(CaptureLoopState& state, stt::Speaker speaker);

/// Counts one queue overrun in the gate's live_overruns and the pipeline's queue_overruns, which
/// always move together; returns the gate's new count.
inline std::uint64_t count_queue_overrun(CaptureLoopState& state) {
    const std::uint64_t overruns = state.gate->live_overruns.fetch_add(1) + 1;
    count(state.counters->queue_overruns);
    return overruns;
}

}  // namespace tsl::pipeline
