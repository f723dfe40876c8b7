#pragma once
// The live capture loop over a replay: the replay's frame source, a segment sink that folds each
// final into the evidence, and a session side that publishes nothing. Nothing of a replay reaches
// the page and no session is touched. Runs on the calling thread; the feeder and both workers run
// on their own, and the workers record into the evidence under its mutex.
#include "app/pipeline/pipeline_counters.h"
#include "app/pipeline/transcript_emission.h"
#include "audio/capture_gate.h"
#include "common/error.h"
#include "replay/replay_capture.h"
#include "replay/replay_evidence.h"
#include "stt/engine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tsl::replay {

/// The evidence and the mutex every access to it holds.
struct GuardedEvidence {
    std::mutex mutex;
    ReplayEvidence evidence;  // guarded by mutex
};

/// Sees every delivered segment with its timing, on the worker thread that delivered it.
using ReplaySegmentObserver =
    std::function<void(const stt::Segment& segment, const app::SegmentTiming& timing)>;

struct ReplayCollector {
    // Shared by design: both workers record into it and the caller reads it after the run.
    std::shared_ptr<GuardedEvidence> evidence;
    audio::CaptureGate gate;
    ReplaySegmentObserver observer;  // may be empty
};

/// Records one delivered segment in the evidence under its mutex.
void collect_replay_segment(const ReplayCollector& collector, const stt::Segment& segment);

/// The workers' segment sink over the collector (the segment's timing goes to the observer
/// only).
pipeline::SegmentSink replay_segment_sink(ReplayCollector collector);

struct ReplayPipelineArgs {
    ReplaySource capture;
    stt::SttEnginePtr user_engine;
    stt::SttEnginePtr other_engine;
    /// The same gate the capture holds.
    audio::CaptureGate gate;
    bool headset_mode = false;
    std::uint64_t hangover_ms = 600;
    std::uint64_t max_utterance_ms = 5000;
    ReplayCollector collector;
    bool redact_transcripts = true;
    pipeline::PipelineCountersPtr counters;
};

/// Runs the capture loop to its end on the calling thread. Fails only with the error of starting
/// the replay capture; the feeder is left in the source's slot for the caller to join.
Status run_replay_pipeline(ReplayPipelineArgs args);

}  // namespace tsl::replay
