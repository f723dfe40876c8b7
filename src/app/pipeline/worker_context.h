#pragma once
// What one transcription worker thread is given: its speaker, its engine (owned by the worker
// alone), its queue, the shared alive flag, the capture gate, the pipeline counters and the sink
// for its final segments. Moved into the thread; every shared value outlives both sides.
#include "app/pipeline/pipeline_counters.h"
#include "app/pipeline/speaker_queue.h"
#include "app/pipeline/transcript_emission.h"
#include "audio/capture_gate.h"
#include "stt/engine.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tsl::pipeline {

/// True while capture is paused or once `epoch` is no longer the gate's pause epoch: work of that
/// epoch must not reach the page.
inline bool paused_or_stale(const audio::CaptureGate& gate, std::uint64_t epoch) {
    return gate->paused.load() || epoch != gate->pause_epoch.load();
}

// Shared by design: the worker stores false as its last act and the capture loop reads it.
using AliveFlag = std::shared_ptr<std::atomic<bool>>;

template <class Queue>
struct SttWorkerContext {
    stt::Speaker speaker = stt::Speaker::User;
    stt::SttEnginePtr engine;
    std::shared_ptr<Queue> queue;
    AliveFlag alive;
    /// Read only: paused, stopped and the pause epoch.
    audio::CaptureGate gate;
    PipelineCountersPtr counters;
    SegmentSink sink;
    /// The gate's pause epoch when the worker was spawned.
    std::uint64_t last_epoch = 0;
    /// Utterance worker only: log final transcripts without their text.
    bool redact_transcripts = false;
};

using UtteranceWorkerContext = SttWorkerContext<UtteranceQueue>;
using LiveWorkerContext = SttWorkerContext<LiveQueue>;

}  // namespace tsl::pipeline
