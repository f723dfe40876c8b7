/*
 * Runs a worker on the calling thread over a queue filled beforehand, so tests need no waiting.
 * Items are queued first; the run then builds a context around a fake engine, closes the queue and
 * calls the worker, which returns once it is done. Segments, engine calls and counters are left in
 * the WorkerRun for the test to read.
 */
#include "app/pipeline/worker_fixture.h"

namespace tsl::pipeline::test {
namespace {

// The queue's type is taken from the context's own member, so one template serves both kinds of
// worker. It cannot be deduced from the argument, so callers name Context.
template <class Context>
Context context_for(WorkerRun& run, FakeScript script, stt::Speaker speaker,
                    std::shared_ptr<typename decltype(Context::queue)::element_type> queue) {
    Context context;
    context.speaker = speaker;
    context.engine = make_fake_engine(std::move(script), speaker, run.record);
    context.queue = std::move(queue);
    context.alive = std::make_shared<std::atomic<bool>>(true);
    context.gate = run.gate;
    context.counters = run.counters;
    // Holds the run by reference, so the run must outlive the context. No lock is needed, as the
    // worker calls the sink on the test's own thread.
    context.sink = [&run](const stt::Segment& segment, const app::SegmentTiming& timing) {
        run.segments.push_back(SunkSegment{segment, timing});
    };
    context.last_epoch = run.spawn_epoch;
    return context;
}

}  // namespace

void WorkerRun::queue_utterance(audio::AudioFrame audio, std::uint64_t epoch,
                                app::SegmentTiming timing) {
    push_utterance(*utterances, epoch, std::move(audio), timing);
}

void WorkerRun::queue_audio(audio::AudioFrame frame, std::uint64_t epoch) {
    // Writes to the ring directly instead of through the streaming function, so a test can set up
    // any order of messages and epochs.
    live->change([&](FixedRing<LiveMessage>& ring, bool) {
        ring.push_back(LiveAudio{std::move(frame), epoch});
        return true;
    });
}

void WorkerRun::queue_boundary(BoundaryReason reason, std::uint64_t start_ms, std::uint64_t end_ms,
                               std::uint64_t epoch, bool overrun) {
    live->change([&](FixedRing<LiveMessage>& ring, bool) {
        // The timing is attached whatever the reason, whereas push_live_boundary leaves it out for
        // VadCut and Echo.
        ring.push_back(LiveBoundary{app::SegmentTiming{42, 1000, 0, 0}, epoch, start_ms, end_ms,
                                    overrun, reason});
        return true;
    });
}

void WorkerRun::queue_reset(std::uint64_t epoch) {
    live->change([&](FixedRing<LiveMessage>& ring, bool) {
        ring.push_back(LiveReset{epoch});
        return true;
    });
}

void WorkerRun::run_utterance_worker(FakeScript script, stt::Speaker speaker, bool redact) {
    auto context =
        context_for<UtteranceWorkerContext>(*this, std::move(script), speaker, utterances);
    context.redact_transcripts = redact;
    // Closed before the worker starts: it drains what is queued and then finds the end. With an
    // open queue it would block this thread waiting for more.
    close_queue(*utterances);
    utterance_stt_worker(context);
}

void WorkerRun::run_live_worker(FakeScript script, stt::Speaker speaker) {
    auto context = context_for<LiveWorkerContext>(*this, std::move(script), speaker, live);
    close_queue(*live);
    live_stt_worker(context);
}

std::vector<std::string> WorkerRun::texts() const {
    std::vector<std::string> out;
    for (const auto& sunk : segments) {
        out.push_back(sunk.segment.text);
    }
    return out;
}

audio::AudioFrame audio_of(std::size_t samples, std::uint64_t start_ms, stt::Speaker speaker) {
    // The end assumes 16 samples a millisecond and rounds down: 480 samples give 30 ms, 7000 give
    // 437.
    return audio::AudioFrame{std::vector<float>(samples, 0.1f), start_ms, start_ms + samples / 16,
                             static_cast<std::uint8_t>(speaker)};
}

}  // namespace tsl::pipeline::test
