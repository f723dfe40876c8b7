/*
 * Takes one speaker's utterances off the queue in order, transcribes each and hands its final,
 * non-blank segments to the sink. The gate is checked before the engine gets the audio and again
 * before a segment goes out, because a pause or stop can come during transcription. Engine resets
 * keep the state of an abandoned utterance or an earlier epoch out of the next one. Failed
 * transcriptions and resets are counted and logged, and the loop goes on.
 */
#include "app/pipeline/utterance_worker.h"

#include "common/log.h"
#include "common/monotonic_clock.h"
#include "stt/transcript_text.h"
#include "stt/utterance_driver.h"

#include <optional>

namespace tsl::pipeline {
namespace {

// Guards the unsigned subtraction, which would wrap: 1200 to 1500 gives 300, while 1500 to 1200
// gives 0.
std::uint64_t span_ms(std::uint64_t start_ms, std::uint64_t end_ms) {
    return end_ms > start_ms ? end_ms - start_ms : 0;
}

// Resets the engine; a failure is counted in stt_errors and returned for the caller's line.
std::optional<Error> reset_engine(UtteranceWorkerContext& context) {
    auto reset = context.engine->reset();
    if (reset) {
        return std::nullopt;
    }
    count(context.counters->stt_errors);
    return std::move(reset).error();
}

}  // namespace

stt::Utterance engine_utterance(audio::AudioFrame&& audio) {
    return stt::Utterance{std::move(audio.samples), audio.start_ms, audio.end_ms,
                          static_cast<stt::Speaker>(audio.source)};
}

Result<std::vector<stt::Segment>> transcribe_utterance(stt::SttEngine& engine,
                                                       const stt::Utterance& utterance) {
    return stt::drive_whole_utterance(engine, utterance);
}

void utterance_stt_worker(UtteranceWorkerContext& context) {
    const std::string_view name = stt::speaker_name(context.speaker);
    while (auto item = utterance_queue_pop(*context.queue)) {
        // Seen only after a pop: setting stopped does not wake a worker waiting on an empty queue;
        // an item or a close does. Items still queued are left there.
        if (context.gate->stopped.load()) {
            break;
        }
        // With last_epoch 2 and an item of epoch 3, the engine is reset before it hears the new
        // audio. The epoch is taken over even if the reset fails, so it is tried once per change,
        // not for each item.
        if (item->epoch != context.last_epoch) {
            if (auto failed = reset_engine(context)) {
                log::error("[app] {} STT reset after pause failed: {:#}", name, *failed);
            }
            context.last_epoch = item->epoch;
        }
        if (paused_or_stale(context.gate, item->epoch)) {
            count(context.counters->epoch_rejections);
            log::info("[app] {} utterance dropped — paused before transcription started", name);
            if (auto failed = reset_engine(context)) {
                log::error("[app] {} STT reset while paused failed: {:#}", name, *failed);
            }
            // Takes the gate's epoch, not the item's: if an item of epoch 2 is dropped while the
            // gate is at 3, the next item of epoch 3 needs no second reset.
            context.last_epoch = context.gate->pause_epoch.load();
            continue;
        }
        // Moves only the audio out; the item's epoch and timing are still read below.
        const stt::Utterance utterance = engine_utterance(std::move(item->audio));
        log::info("[app] {} transcribing {} samples (~{}ms)…", name, utterance.samples.size(),
                  span_ms(utterance.start_ms, utterance.end_ms));

        // This and the reading after the call enclose the engine's work, and both go into the
        // timing of every segment of this utterance.
        const std::uint64_t started = monotonic_now_ns();
        auto segments = transcribe_utterance(*context.engine, utterance);
        if (!segments) {
            count(context.counters->stt_errors);
            log::error("[app] transcribe session error: {:#}", segments.error());
            if (auto failed = reset_engine(context)) {
                log::error("[app] {} STT reset after transcription error failed: {:#}", name,
                           *failed);
            }
            continue;
        }
        const std::uint64_t finished = monotonic_now_ns();

        for (const auto& segment : *segments) {
            if (stt::trim_unicode_space(segment.text).empty()) {
                continue;
            }
            if (context.gate->stopped.load()) {
                log::info("[app] {} transcript dropped — session stopped during transcription",
                          name);
                if (auto failed = reset_engine(context)) {
                    log::error("[app] {} STT reset after stop failed: {:#}", name, *failed);
                }
                // Leaves only the segment loop. The outer loop then ends at its own stopped check
                // or when the queue is closed and empty.
                break;
            }
            // Checked for each segment, since a pause can also fall between two of them.
            if (paused_or_stale(context.gate, item->epoch)) {
                count(context.counters->epoch_rejections);
                log::info("[app] {} transcript dropped — paused during transcription", name);
                if (auto failed = reset_engine(context)) {
                    log::error("[app] {} STT reset after pause failed: {:#}", name, *failed);
                }
                context.last_epoch = context.gate->pause_epoch.load();
                break;
            }
            if (!segment.final) {
                log::error(
                    "[app] {} non-final transcript suppressed — the current webview accepts "
                    "final segments only",
                    name);
                // Partial results of an incremental engine end here; the loop goes on to reach the
                // final one.
                continue;
            }
            // Affects the log alone; the sink gets the full text either way.
            if (context.redact_transcripts) {
                log::info("[app] {} transcript emitted (final; text redacted)", name);
            } else {
                log::info("[app] {} transcript: {}", name, segment.text);
            }
            const app::SegmentTiming timing{item->timing.segment_token,
                                            item->timing.vad_flush_monotonic_ns, started, finished};
            context.sink(segment, timing);
        }
    }
    // Reached after a stop as well as after a drained queue, but not when the body throws.
    if (auto failed = reset_engine(context)) {
        log::error("[app] {} final STT reset failed: {:#}", name, *failed);
    }
    log::info("[app] {} STT worker finished", name);
}

}  // namespace tsl::pipeline
