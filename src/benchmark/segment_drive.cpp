/*
 * Sends one segment through an engine and records its text, its event counts and its times on a
 * steady clock that starts before the first engine call. The engine's capabilities choose the
 * path. An incremental engine is reset, pushed piece by piece and finished, and its answers are
 * collected with time stamps and judged only afterwards. A batch engine gets the whole utterance
 * in one call and yields no partials.
 */
#include "benchmark/segment_drive.h"

#include "stt/transcript_text.h"
#include "stt/utterance_driver.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>
#include <vector>

namespace tsl::benchmark {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// An answer together with the time at which the call that brought it returned; all answers of one
// call share the same time.
struct StampedEvent {
    stt::Segment event;
    double seconds = 0.0;
};

void append_stamped(std::vector<StampedEvent>& events, std::vector<stt::Segment> answered,
                    double seconds) {
    for (auto& event : answered) {
        events.push_back(StampedEvent{std::move(event), seconds});
    }
}

// The reset comes before the first push so that the session starts afresh for this segment. A
// failure in any engine call ends the drive and drops the events gathered so far.
Result<DrivenSegment> drive_incrementally(stt::SttEngine& engine, const BenchmarkSegment& segment,
                                          Clock::time_point start) {
    if (auto reset = engine.reset(); !reset) {
        return fail(std::move(reset).error());
    }
    std::vector<StampedEvent> events;
    for (const auto& piece : stt::split_into_pieces(segment.utterance)) {
        auto pushed = engine.push(piece);
        // The clock is read straight after the call, before the events are moved, so that this
        // bookkeeping does not add to the stamp.
        const double seconds = seconds_since(start);
        if (!pushed) {
            return fail(std::move(pushed).error());
        }
        append_stamped(events, std::move(*pushed), seconds);
    }
    auto finished = engine.finish();
    const double returned = seconds_since(start);
    if (!finished) {
        return fail(std::move(finished).error());
    }
    append_stamped(events, std::move(*finished), returned);

    DrivenSegment driven;
    for (auto& stamped : events) {
        // This test runs before the event is classified, so it catches a late partial and a second
        // final alike. A final that arrives from a push is accepted as long as nothing follows it.
        if (driven.finals > 0) {
            return fail("incremental benchmark session produced an event after final");
        }
        if (stamped.event.final) {
            ++driven.finals;
            // Blank partials are neither counted nor allowed to set the first-partial time.
            driven.text = std::move(stamped.event.text);
        } else if (!stt::trim_unicode_space(stamped.event.text).empty()) {
            ++driven.partials;
            if (!driven.first_partial_seconds) {
                driven.first_partial_seconds = stamped.seconds;
            }
        }
    }
    // A second final has already failed inside the loop, so the count that can fail here is zero,
    // for instance when the engine answered nothing.
    if (driven.finals != 1) {
        return fail(fmt::format(
            "incremental benchmark session produced {} final events; expected exactly one",
            driven.finals));
    }
    driven.seconds_to_return = seconds_since(start);
    return driven;
}

}  // namespace

Result<DrivenSegment> drive_segment(stt::SttEngine& engine, const BenchmarkSegment& segment) {
    const auto start = Clock::now();
    if (engine.capabilities().incremental) {
        return drive_incrementally(engine, segment, start);
    }
    auto transcribed = engine.transcribe(segment.utterance);
    if (!transcribed) {
        return fail(std::move(transcribed).error());
    }
    DrivenSegment driven;
    driven.seconds_to_return = seconds_since(start);
    // A batch result that is not marked final is no error here: its text is kept and the count of
    // finals stays 0.
    driven.finals = transcribed->final ? 1 : 0;
    driven.text = std::move(transcribed->text);
    return driven;
}

}  // namespace tsl::benchmark
