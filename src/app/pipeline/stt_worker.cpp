/*
 * Starts the thread that transcribes one speaker and gives the capture loop its operations on that
 * thread: stream, flush, close and join. The engine's streams_live answer picks the queue and the
 * worker body once, at spawn; later calls go by the kind or by which queue pointer is set. The
 * handle and the thread share two atomics, one that falls when the body has ended and one that
 * rises if it threw. A worker waiting on an empty queue ends only once that queue is closed, so
 * close comes before join.
 */
#include "app/pipeline/stt_worker.h"

#include "app/pipeline/live_worker.h"
#include "app/pipeline/utterance_worker.h"
#include "common/fatal_error.h"
#include "common/log.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

namespace tsl::pipeline {
namespace {

// The thread body around a worker: records an abnormal end and always clears the alive flag.
template <class Context, class Body>
void run_worker(Context context, Body body, std::shared_ptr<std::atomic<bool>> panicked) {
    // Copied before the body gets a mutable context, so the last store does not depend on what the
    // body leaves there.
    const AliveFlag alive = context.alive;
    try {
        body(context);
    } catch (...) {
        // An exception leaving a thread function would end the process. This is stored before
        // alive falls, so whoever reads alive as false can already rely on it.
        panicked->store(true);
    }
    // Released before the flag falls, so the loop never sees a dead worker still owning it.
    context.engine.reset();
    alive->store(false);
}

template <class Context, class Body>
std::thread start_thread(Context context, Body body, std::shared_ptr<std::atomic<bool>> panicked) {
    try {
        return std::thread(run_worker<Context, Body>, std::move(context), body,
                           std::move(panicked));
    } catch (const std::system_error&) {
        throw std::runtime_error("failed to spawn thread");
    }
}

}  // namespace

SttWorkerHandle spawn_stt_worker(stt::Speaker speaker, stt::SttEnginePtr engine,
                                 const audio::CaptureGate& gate, SegmentSink sink, AliveFlag alive,
                                 PipelineCountersPtr counters, bool redact_transcripts) {
    SttWorkerHandle handle;
    // Copied, because the parameter itself is moved into the context below. Nothing here sets the
    // flag to true.
    handle.alive = alive;
    handle.panicked = std::make_shared<std::atomic<bool>>(false);
    // Asked before the engine is moved into the context, after which the pointer can no longer be
    // used.
    const bool live = engine->streams_live();
    const std::uint64_t epoch = gate->pause_epoch.load();
    if (live) {
        handle.kind = WorkerKind::Live;
        handle.live_queue = new_live_queue();
        // Filled by position, so the values must follow the field order of SttWorkerContext. The
        // queue pointer is copied, not moved, because the handle keeps its share.
        LiveWorkerContext context{speaker, std::move(engine),   handle.live_queue, std::move(alive),
                                  gate,    std::move(counters), std::move(sink),   epoch,
                                  false};
        // A worker that failed closed has counted its loss; the loop sees it gone by its flag.
        auto body = [](LiveWorkerContext& worker) { static_cast<void>(live_stt_worker(worker)); };
        handle.thread = start_thread(std::move(context), body, handle.panicked);
    } else {
        handle.kind = WorkerKind::Utterance;
        handle.utterance_queue = new_utterance_queue();
        UtteranceWorkerContext context{speaker,
                                       std::move(engine),
                                       handle.utterance_queue,
                                       std::move(alive),
                                       gate,
                                       std::move(counters),
                                       std::move(sink),
                                       epoch,
                                       redact_transcripts};
        handle.thread = start_thread(std::move(context), utterance_stt_worker, handle.panicked);
    }
    return handle;
}

// Does not wait for the thread. A default-constructed handle has neither queue and is left alone.
void close_worker_queue(const SttWorkerHandle& worker) {
    if (worker.live_queue) {
        close_queue(*worker.live_queue);
    }
    if (worker.utterance_queue) {
        close_queue(*worker.utterance_queue);
    }
}

std::uint64_t flush_worker_queue(const SttWorkerHandle& worker, std::uint64_t epoch) {
    if (worker.live_queue) {
        return queue_flush_with(*worker.live_queue, epoch);
    }
    if (worker.utterance_queue) {
        return queue_flush_with(*worker.utterance_queue, epoch);
    }
    return 0;
}

// May be called again: a joined or never started thread is not joinable, and only the flag is
// read. Reading it after the join makes the answer final.
bool join_worker(SttWorkerHandle& worker) {
    if (worker.thread.joinable()) {
        worker.thread.join();
    }
    return worker.panicked && worker.panicked->load();
}

bool stream_frames_to_live_worker(SttWorkers& workers, stt::Speaker speaker, std::uint64_t epoch,
                                  std::vector<audio::AudioFrame>&& frames,
                                  std::array<bool, 2>& streaming) {
    if (slot(speaker) >= workers.size()) {
        fatal_error(fmt::format("[app] live audio for speaker {} of {} workers", slot(speaker),
                                workers.size()));
    }
    SttWorkerHandle& worker = workers[slot(speaker)];
    if (worker.kind != WorkerKind::Live) {
        // The streaming flag is left as it was.
        return false;
    }
    // Set before the loop, so an empty batch also marks the speaker as streaming.
    streaming[slot(speaker)] = true;
    enum class Outcome { Queued, Closed, Overrun };
    for (auto& frame : frames) {
        Outcome outcome = Outcome::Queued;
        // The lock is taken anew for each frame, so the worker can pop between two of them. The
        // step's return value only decides the wake-up, so the outcome travels through the
        // captured variable.
        worker.live_queue->change([&](FixedRing<LiveMessage>& ring, bool closed) {
            if (closed) {
                outcome = Outcome::Closed;
                return false;
            }
            if (ring.full()) {
                // Clearing first also meets push_back's precondition of a ring that is not full.
                // With 60 messages queued, 10 frames given and nothing popped, four frames fit;
                // the fifth finds 64, empties the ring and leaves one reset, and frames five to
                // ten are lost.
                ring.clear();
                ring.push_back(LiveReset{epoch});
                outcome = Outcome::Overrun;
                return true;
            }
            ring.push_back(LiveAudio{std::move(frame), epoch});
            return true;
        });
        if (outcome != Outcome::Queued) {
            streaming[slot(speaker)] = false;
            // A closed queue returns false just as success does; the caller can tell them apart by
            // the cleared streaming flag.
            return outcome == Outcome::Overrun;
        }
    }
    return false;
}

}  // namespace tsl::pipeline
