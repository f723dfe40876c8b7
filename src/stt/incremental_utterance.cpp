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

Status IncrementalUtterance::accept(std::string_view engine_name, Speaker own,
                                    const Utterance& piece) {
    if (open_ && piece.end_ms < last_end_ms_) {
        return fail(fmt::format(
            "{} {} session received out-of-order audio: frame ends at {} ms after {} ms was "
            "already accepted",
            engine_name, source_label(own), piece.end_ms, last_end_ms_));
    }
    if (!open_) {
        open_ = true;
        start_ms_ = piece.start_ms;
        last_end_ms_ = piece.start_ms;
    }
    if (piece.end_ms >= last_end_ms_) {
        last_end_ms_ = piece.end_ms;
    }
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
