#pragma once
// Starting a speaker's transcription worker and the capture loop's handle on it: the worker kind
// (from the engine's streams_live answer), the speaker's queue, the alive flag and the thread.
// Also the loop's one way of streaming audio into a live worker's queue. Thread rule: a handle
// belongs to the capture loop's thread; the worker thread holds its own references.
#include "app/pipeline/speaker_queue.h"
#include "app/pipeline/worker_context.h"

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tsl::pipeline {

struct SttWorkerHandle {
    WorkerKind kind = WorkerKind::Utterance;
    /// Exactly one is set, the one of `kind`.
    LiveQueuePtr live_queue;
    UtteranceQueuePtr utterance_queue;
    AliveFlag alive;
    /// Set when the worker's body ended by an unhandled exception.
    std::shared_ptr<std::atomic<bool>> panicked;
    std::thread thread;
};

using SttWorkers = std::array<SttWorkerHandle, 2>;

/// The speaker's position in the per-speaker arrays (workers, detectors, streaming flags).
constexpr std::size_t slot(stt::Speaker speaker) {
    return static_cast<std::size_t>(speaker);
}

/// Creates the queue of the engine's kind and starts the worker thread (unnamed, default
/// settings) with the gate's current pause epoch as its last epoch; `redact_transcripts` reaches
/// the utterance worker (the live worker logs no text). The thread clears `alive` as
/// its last act however its body ends. A thread that cannot be created throws
/// std::runtime_error("failed to spawn thread"): fatal to the capture thread.
SttWorkerHandle spawn_stt_worker(stt::Speaker speaker, stt::SttEnginePtr engine,
                                 const audio::CaptureGate& gate, SegmentSink sink, AliveFlag alive,
                                 PipelineCountersPtr counters, bool redact_transcripts = false);

/// close_queue on the worker's queue, whichever kind.
void close_worker_queue(const SttWorkerHandle& worker);

/// queue_flush_with on the worker's queue with `epoch`.
std::uint64_t flush_worker_queue(const SttWorkerHandle& worker, std::uint64_t epoch);

/// Joins the thread; true when its body ended abnormally.
bool join_worker(SttWorkerHandle& worker);

/// Queues each frame as Audio{frame, epoch} on the live worker of `speaker` and marks it
/// streaming. An utterance worker's frames are discarded. A closed queue discards the rest and
/// clears streaming. A full queue is emptied and given one Reset{epoch} instead, the rest are
/// discarded, streaming is cleared and true (overrun) returned.
bool stream_frames_to_live_worker(SttWorkers& workers, stt::Speaker speaker, std::uint64_t epoch,
                                  std::vector<audio::AudioFrame>&& frames,
                                  std::array<bool, 2>& streaming);

}  // namespace tsl::pipeline
