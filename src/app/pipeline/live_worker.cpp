/*
 * One thread takes audio, boundaries and resets from its speaker's queue and drives a streaming
 * engine with them. Audio is pushed until a boundary finishes the stream; the final text is then
 * merged with text held from an earlier cut and passed to the sink. Every message first passes the
 * stop and pause-epoch checks, so text from before a pause is not joined to text from after it. A
 * failed push, finish or engine answer costs only the current stream, but a failed reset ends the
 * loop, because the engine's state is then unknown.
 */
#include "app/pipeline/live_worker.h"

#include "app/pipeline/live_text.h"
#include "common/log.h"
#include "common/monotonic_clock.h"

#include <optional>
#include <string>

namespace tsl::pipeline {
namespace {

// The private state of one live worker thread.
class LiveWorker {
public:
    explicit LiveWorker(LiveWorkerContext& context)
        : context_(context), name_(stt::speaker_name(context.speaker)) {}

    // True when the worker failed closed.
    bool run() {
        const std::optional<Error> failure = serve();
        if (failure) {
            count(context_.counters->stt_errors);
            count(context_.counters->worker_losses);
            log::error("[app] {} live STT worker failed closed: {:#}", name_, *failure);
        }
        // This runs after a normal end and after a failure alike. An error here is counted and
        // logged but leaves the return value as it was, so a normal shutdown is not reported as
        // failed closed.
        if (auto reset = context_.engine->reset(); !reset) {
            count(context_.counters->stt_errors);
            log::error("[app] {} live STT shutdown reset failed: {:#}", name_, reset.error());
        }
        log::info("[app] {} live STT worker finished", name_);
        drop_held();
        return failure.has_value();
    }

private:
    // The message loop; returns the error of a failed engine reset (the worker fails closed).
    std::optional<Error> serve() {
        while (auto message = live_queue_pop(*context_.queue)) {
            if (context_.gate->stopped.load()) {
                return std::nullopt;
            }
            const std::uint64_t epoch = message_epoch(*message);
            // A rejected message still resets the stream, since audio already pushed belongs to
            // the same interrupted speech. last_epoch stays unchanged here, so the first accepted
            // message of a new epoch resets once more below.
            if (paused_or_stale(context_.gate, epoch)) {
                count(context_.counters->epoch_rejections);
                if (auto failure = reset_stream()) {
                    return failure;
                }
                discarding_ = false;
                continue;
            }
            // The first message of a new epoch starts from an empty engine. Clearing discarding_
            // lets its audio in even if the boundary that would have ended the discarding was
            // flushed from the queue.
            if (epoch != context_.last_epoch) {
                if (auto failure = reset_stream()) {
                    return failure;
                }
                discarding_ = false;
                context_.last_epoch = epoch;
            }
            std::optional<Error> failure;
            if (auto* audio = std::get_if<LiveAudio>(&*message)) {
                failure = on_audio(*audio);
            } else if (auto* boundary = std::get_if<LiveBoundary>(&*message)) {
                failure = on_boundary(*boundary);
            } else {
                failure = reset_stream();
                discarding_ = false;
            }
            if (failure) {
                return failure;
            }
        }
        return std::nullopt;
    }

    std::optional<Error> on_audio(LiveAudio& audio) {
        // After a failure the rest of the stream is skipped, as text from its middle would lack
        // its beginning. A boundary other than VadCut, a reset message or a new epoch ends the
        // skipping.
        if (discarding_) {
            return std::nullopt;
        }
        if (audio.frame.source != static_cast<std::uint8_t>(context_.speaker)) {
            discarding_ = true;
            return reset_stream();
        }
        // has_audio_ turns true only after an accepted push, so a stream whose first push fails
        // leaves no start time behind that the next one would use.
        if (!has_audio_) {
            stream_start_ms_ = audio.frame.start_ms;
        }
        const stt::Utterance piece{std::move(audio.frame.samples), audio.frame.start_ms,
                                   audio.frame.end_ms, context_.speaker};
        auto pushed = context_.engine->push(piece);
        if (!pushed) {
            count(context_.counters->stt_errors);
            log::error("[app] {} live STT push failed: {:#}", name_, pushed.error());
            discarding_ = true;
            if (auto failure = reset_stream()) {
                return failure;
            }
        } else if (all_partial_of_own_speaker(*pushed)) {
            has_audio_ = true;
            discarding_ = false;
        } else {
            count(context_.counters->invalid_batches);
            discarding_ = true;
            if (auto failure = reset_stream()) {
                return failure;
            }
        }
        // The push may have taken long enough for a stop or pause to arrive, so the gate is read
        // again and the audio just pushed is thrown away.
        if (context_.gate->stopped.load() || paused_or_stale(context_.gate, audio.epoch)) {
            discarding_ = true;
            return reset_stream();
        }
        return std::nullopt;
    }

    std::optional<Error> on_boundary(LiveBoundary& boundary) {
        // An overrun means queued audio was lost, so the stream is dropped whatever the reason
        // says, even for a VadCut.
        if (boundary.overrun || boundary.reason == BoundaryReason::Echo) {
            discarding_ = false;
            return reset_stream();
        }
        // A pause in speech leaves the stream open: no text is emitted, and audio, held text and
        // discarding_ carry on.
        if (boundary.reason == BoundaryReason::VadCut) {
            return std::nullopt;
        }
        if (discarding_ || !has_audio_) {
            discarding_ = false;
            return reset_stream();
        }
        // The capture loop always times SpeechEnd and StreamLimit boundaries.
        app::SegmentTiming timing = boundary.timing.value_or(app::SegmentTiming{});
        timing.stt_started_monotonic_ns = monotonic_now_ns();
        auto finished = context_.engine->finish();
        if (!finished) {
            count(context_.counters->stt_errors);
            log::error("[app] {} live STT finish failed: {:#}", name_, finished.error());
            discarding_ = false;
            return reset_stream();
        }
        stamp_stt_final(timing);
        if (!valid_endpoint_batch(*finished)) {
            count(context_.counters->invalid_batches);
            log::error("[app] {} invalid live STT endpoint batch suppressed", name_);
            // Held text goes too, so it cannot be joined to a later sentence across the gap left
            // by the suppressed answer.
            drop_held();
        } else if (!context_.gate->stopped.load() &&
                   !paused_or_stale(context_.gate, boundary.epoch)) {
            emit_final(finished->back(), boundary, timing);
        }
        // The held text stays as the emission left it.
        if (auto reset = context_.engine->reset(); !reset) {
            return std::move(reset).error();
        }
        has_audio_ = false;
        discarding_ = false;
        return std::nullopt;
    }

    void emit_final(const stt::Segment& final_segment, const LiveBoundary& boundary,
                    const app::SegmentTiming& timing) {
        // Read before drop_held: merged text begins where its held part began, not where the
        // current stream did.
        const std::uint64_t text_start = has_held_ ? held_start_ms_ : stream_start_ms_;
        std::optional<std::string> held;
        if (has_held_) {
            held = std::move(held_text_);
        }
        drop_held();
        std::string merged = merge_held_text(held, final_segment.text);
        auto emit = [&](std::string text) {
            stt::Segment segment{final_segment.final, std::move(text), text_start, boundary.end_ms,
                                 final_segment.source};
            context_.sink(segment, timing);
        };
        if (boundary.reason == BoundaryReason::SpeechEnd) {
            if (!merged.empty()) {
                emit(std::move(merged));
            }
            return;
        }
        // StreamLimit is the only reason left here. "Wir gehen. Dann in." emits "Wir gehen." and
        // holds "Dann in."; if the next final is "die Stadt.", the merge gives "Dann in die
        // Stadt."
        HeldSplit split = split_held_sentence(merged);
        const bool emitted = split.emit.has_value();
        if (emitted) {
            emit(std::move(*split.emit));
        }
        if (split.hold) {
            held_text_ = std::move(*split.hold);
            has_held_ = true;
        }
        // Once something was emitted up to end_ms, the held rest starts there, so the two segments
        // do not overlap: 0 to 20000, then from 20000. With nothing emitted the original start is
        // kept over any number of cuts.
        held_start_ms_ = emitted ? boundary.end_ms : text_start;
    }

    // An empty answer passes, so a push that yields no text yet still counts as accepted audio.
    bool all_partial_of_own_speaker(const std::vector<stt::Segment>& segments) const {
        for (const auto& segment : segments) {
            if (segment.final || segment.source != context_.speaker) {
                return false;
            }
        }
        return true;
    }

    // Not empty, exactly one final and it is the last, every segment of the worker's speaker.
    bool valid_endpoint_batch(const std::vector<stt::Segment>& segments) const {
        if (segments.empty() || !segments.back().final) {
            return false;
        }
        std::size_t finals = 0;
        for (const auto& segment : segments) {
            finals += segment.final ? 1 : 0;
            if (segment.source != context_.speaker) {
                return false;
            }
        }
        return finals == 1;
    }

    // Drops the text held for the next final; the engine and the audio stay as they are.
    void drop_held() {
        held_text_.clear();
        has_held_ = false;
    }

    // Engine reset, held text dropped, no audio; the error when the reset failed.
    std::optional<Error> reset_stream() {
        drop_held();
        has_audio_ = false;
        if (auto reset = context_.engine->reset(); !reset) {
            return std::move(reset).error();
        }
        return std::nullopt;
    }

    // Held by reference, so the context has to outlive the worker; last_epoch is written back into
    // it.
    LiveWorkerContext& context_;
    const std::string_view name_;
    // Text recognised but not yet emitted (after a StreamLimit boundary), and where it starts.
    std::string held_text_;
    bool has_held_ = false;
    std::uint64_t held_start_ms_ = 0;
    std::uint64_t stream_start_ms_ = 0;
    bool has_audio_ = false;
    bool discarding_ = false;
};

}  // namespace

bool live_stt_worker(LiveWorkerContext& context) {
    LiveWorker worker(context);
    return worker.run();
}

}  // namespace tsl::pipeline
