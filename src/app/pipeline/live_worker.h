#pragma once
// The thread body of a worker whose engine streams live: audio is pushed as it arrives, and at a
// boundary the stream is finished, its final answer checked and the assembled text emitted (the
// last sentence of a cut stream held back for the next one). A failed engine reset ends the worker
// (fail closed). Runs on its own thread, which alone calls the engine.
#include "app/pipeline/worker_context.h"

namespace tsl::pipeline {

/// Runs until the queue is closed and drained, a message is popped while stopped is set, or an
/// engine reset fails. Does not clear the alive flag itself: the thread wrapper does. True when it
/// failed closed; it has then counted its own loss in `worker_losses`.
bool live_stt_worker(LiveWorkerContext& context);

}  // namespace tsl::pipeline
