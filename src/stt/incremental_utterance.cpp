/*
 * Keeps the time span of one open utterance and checks what may join it. A piece passes
 * check_order, opens the utterance if none is open, and moves the last end forward; segment then
 * stamps its text with that span. transcribe_incrementally drives a whole engine through the same
 * life cycle in one call.
 */
#include "stt/incremental_utterance.h"

#include <fmt/format.h>

namespace tsl::stt {

Error source_isolation_error(std::string_view engine_name, Speaker own, Speaker offending) {
    return Error(fmt::format(
        "{} {} session received {} audio; microphone and loopback state must stay isolated",
        engine_name, source_label(own), speaker_name(offending)));
}

Status check_source(std::string_view engine_name, Speaker own, const Utterance& piece) {
    if (piece.source != own) {
        return fail(source_isolation_error(engine_name, own, piece.source));
    }
    return {};
}

Status IncrementalUtterance::check_order(std::string_view engine_name, Speaker own,
                                         const Utterance& piece) const {
    // An equal end passes: after 500 ms, a piece ending at 500 is accepted and one ending at 499
    // fails. close leaves last_end_ms_ as it was, so without the open_ test an old utterance could
    // reject the first piece of a new one.
    if (open_ && piece.end_ms < last_end_ms_) {
        return fail(fmt::format(
            "{} {} session received out-of-order audio: frame ends at {} ms after {} ms was "
            "already accepted",
            engine_name, source_label(own), piece.end_ms, last_end_ms_));
    }
    return {};
}

void IncrementalUtterance::open_at(std::uint64_t start_ms) {
    open_ = true;
    start_ms_ = start_ms;
    last_end_ms_ = start_ms;
}

void IncrementalUtterance::advance_to(std::uint64_t end_ms) {
    // A first piece from 200 to 150 ms passes the order check while idle; this test keeps the last
    // end at 200, so the segment cannot end before it starts.
    if (end_ms >= last_end_ms_) {
        last_end_ms_ = end_ms;
    }
}

Status IncrementalUtterance::accept(std::string_view engine_name, Speaker own,
                                    const Utterance& piece) {
    if (auto ordered = check_order(engine_name, own, piece); !ordered) {
        return ordered;
    }
    if (!open_) {
        open_at(piece.start_ms);
    }
    advance_to(piece.end_ms);
    return {};
}

Segment IncrementalUtterance::segment(bool final, std::string text, Speaker source) const {
    return Segment{final, std::move(text), start_ms_, last_end_ms_, source};
}

Result<Segment> transcribe_incrementally(SttEngine& engine, const Utterance& utterance,
                                         std::string_view engine_name) {
    if (auto reset = engine.reset(); !reset) {
        return fail(std::move(reset).error());
    }
    // Only errors are taken from push; segments it returns are dropped, so the transcript has to
    // come from finish.
    if (auto pushed = engine.push(utterance); !pushed) {
        return fail(std::move(pushed).error());
    }
    auto finished = engine.finish();
    if (!finished) {
        return fail(std::move(finished).error());
    }
    for (auto& segment : *finished) {
        if (segment.final) {
            return std::move(segment);
        }
    }
    return fail(fmt::format("{} stream finished without a final transcript event", engine_name));
}

}  // namespace tsl::stt
