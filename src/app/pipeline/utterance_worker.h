#pragma once
// The thread body of a worker that transcribes whole utterances: one transcribe call for a batch
// engine, reset/push/finish in pieces of 3,200 samples for an incremental one. Work queued before
// a pause, or arriving while paused, is dropped; engine errors cost only the utterance. Runs on its
// own thread, which alone calls the engine.
#include "app/pipeline/worker_context.h"

namespace tsl::pipeline {

/// Runs until the queue is closed and drained, or an item is popped while stopped is set. Does
/// not clear the alive flag itself: the thread wrapper does, whatever way the body ends.
void utterance_stt_worker(UtteranceWorkerContext& context);

/// The segments of one utterance: the batch engine's single segment, or an incremental engine's
/// partials and exactly one final, last.
Result<std::vector<stt::Segment>> transcribe_utterance(stt::SttEngine& engine,
                                                       const stt::Utterance& utterance);

/// The engine's view of a queued utterance's audio (the samples are moved).
stt::Utterance engine_utterance(audio::AudioFrame&& audio);

}  // namespace tsl::pipeline
