/*
 * Runs one utterance through an engine and returns its segments in order. A batch engine gets the
 * whole utterance in one call; an incremental one gets it in pieces between a reset and a finish.
 * The first error ends the run and discards the segments gathered so far.
 */
#include "stt/utterance_driver.h"

#include <fmt/format.h>

#include <algorithm>

namespace tsl::stt {

std::vector<Utterance> split_into_pieces(const Utterance& utterance) {
    std::vector<Utterance> pieces;
    const auto& samples = utterance.samples;
    for (std::size_t first = 0, index = 0; first < samples.size();
         first += kIncrementalPieceSamples, ++index) {
        const std::size_t count = std::min(kIncrementalPieceSamples, samples.size() - first);
        Utterance piece;
        const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(first);
        piece.samples.assign(begin, begin + static_cast<std::ptrdiff_t>(count));
        // Starts come from the index, so rounding in an end time never builds up. For 7,000
        // samples starting at 1,000 ms the pieces are 1000-1200, 1200-1400 and 1400-1437 ms; the
        // last holds 600 samples, and 600 / 16 rounds down to 37.
        piece.start_ms = utterance.start_ms + 200 * static_cast<std::uint64_t>(index);
        piece.end_ms = piece.start_ms + count / 16;
        piece.source = utterance.source;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

Status check_incremental_sequence(const std::vector<Segment>& segments) {
    const auto finals = std::count_if(segments.begin(), segments.end(),
                                      [](const Segment& segment) { return segment.final; });
    // An empty list has no final segment and fails here, so back() below has an element to look
    // at.
    if (finals != 1) {
        return fail(fmt::format(
            "incremental STT session produced {} final events; expected exactly one", finals));
    }
    if (!segments.back().final) {
        return fail("incremental STT session produced an event after its final event");
    }
    return {};
}

Result<std::vector<Segment>> drive_whole_utterance(SttEngine& engine, const Utterance& utterance) {
    if (!engine.capabilities().incremental) {
        auto segment = engine.transcribe(utterance);
        if (!segment) {
            return fail(std::move(segment).error());
        }
        return std::vector<Segment>{std::move(*segment)};
    }
    // A run that fails during push returns without calling finish, so the next run must begin with
    // a reset. An empty utterance goes from here straight to finish.
    if (auto reset = engine.reset(); !reset) {
        return fail(std::move(reset).error());
    }
    std::vector<Segment> segments;
    for (const auto& piece : split_into_pieces(utterance)) {
        auto pushed = engine.push(piece);
        if (!pushed) {
            return fail(std::move(pushed).error());
        }
        segments.insert(segments.end(), std::make_move_iterator(pushed->begin()),
                        std::make_move_iterator(pushed->end()));
    }
    auto finished = engine.finish();
    if (!finished) {
        return fail(std::move(finished).error());
    }
    segments.insert(segments.end(), std::make_move_iterator(finished->begin()),
                    std::make_move_iterator(finished->end()));
    if (auto checked = check_incremental_sequence(segments); !checked) {
        return fail(std::move(checked).error());
    }
    return segments;
}

}  // namespace tsl::stt
