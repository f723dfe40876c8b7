/*
 * Condenses segment timings in two stages: the records of one entry become a summary, and entry
 * summaries are folded into the run's. Both stages use the same helpers for smallest, largest and
 * worst values, where an empty optional means that nothing has been seen yet. Figures kept per
 * flush reason are reached through a table of member pointers, so one piece of code serves all the
 * reasons. A separate running mean covers the first-partial times.
 */
#include "benchmark/segment_timing.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tsl::benchmark {
namespace {

// A largest value that a NaN never wins over a number.
void keep_largest(std::optional<double>& current, double value) {
    // Comparisons with a NaN are false, so a NaN never passes the last test. The middle test lets
    // a number replace a NaN that came first; the result stays NaN only if no number ever arrives.
    if (!current || (std::isnan(*current) && !std::isnan(value)) || value > *current) {
        current = value;
    }
}

void keep_largest(std::optional<std::uint64_t>& current, std::uint64_t value) {
    current = current ? std::max(*current, value) : value;
}

void keep_smallest(std::optional<std::uint64_t>& current, std::uint64_t value) {
    current = current ? std::min(*current, value) : value;
}

// Where one flush reason's count and worst record live in a summary.
struct ReasonMembers {
    // These are pointers to members and not to values, so the same set can be applied to an
    // entry's summary and to the run's.
    std::optional<double> SegmentTimingSummary::*to_final_seconds;
    std::optional<std::uint64_t> SegmentTimingSummary::*segment_ms;
    std::uint64_t SegmentTimingSummary::*count;
};

constexpr ReasonMembers members_of(SegmentFlush flush) {
    switch (flush) {
        case SegmentFlush::Pause:
            return {&SegmentTimingSummary::max_pause_to_final_seconds,
                    &SegmentTimingSummary::max_pause_segment_ms,
                    &SegmentTimingSummary::pause_segments};
        case SegmentFlush::Cap:
            return {&SegmentTimingSummary::max_cap_to_final_seconds,
                    &SegmentTimingSummary::max_cap_segment_ms, &SegmentTimingSummary::cap_segments};
        // Leaving the switch leads to the return below, which gives the function a result on every
        // path. A new flush reason without its own case would be counted as end of input.
        case SegmentFlush::EndOfInput:
            break;
    }
    return {&SegmentTimingSummary::max_end_of_input_to_final_seconds,
            &SegmentTimingSummary::max_end_of_input_segment_ms,
            &SegmentTimingSummary::end_of_input_segments};
}

// The worst record is replaced only by a strictly greater to-final time (never by a NaN).
void keep_worst(SegmentTimingSummary& summary, const ReasonMembers& m, double to_final,
                std::optional<std::uint64_t> segment_ms) {
    auto& worst = summary.*m.to_final_seconds;
    // The comparison is strict, so the earlier record wins a tie: 0.9 s from a 1200 ms segment
    // stays when a 3000 ms segment also takes 0.9 s. The length is stored together with the time
    // so that both describe the same segment.
    if (!worst || to_final > *worst) {
        worst = to_final;
        summary.*m.segment_ms = segment_ms;
    }
}

constexpr SegmentFlush kReasons[] = {SegmentFlush::Pause, SegmentFlush::Cap,
                                     SegmentFlush::EndOfInput};

}  // namespace

double to_final_seconds(const BenchmarkSegmentTiming& timing) {
    // The delay is in milliseconds and the return time in seconds: 600 ms and 0.25 s give 0.85 s.
    return static_cast<double>(timing.release_delay_ms) / 1000.0 + timing.seconds_to_return;
}

SegmentTimingSummary summarise_segment_timings(const std::vector<BenchmarkSegmentTiming>& records) {
    SegmentTimingSummary summary;
    for (const auto& record : records) {
        keep_smallest(summary.min_segment_ms, record.segment_ms);
        keep_largest(summary.max_segment_ms, record.segment_ms);
        keep_largest(summary.max_segment_processing_seconds, record.seconds_to_return);
        keep_largest(summary.max_vad_release_delay_ms, record.release_delay_ms);
        // Count and worst time belong to the record's own flush reason, while the four figures
        // above span all reasons.
        const auto members = members_of(record.flush);
        ++(summary.*members.count);
        keep_worst(summary, members, to_final_seconds(record), record.segment_ms);
    }
    return summary;
}

void merge_segment_timing(SegmentTimingSummary& run, const SegmentTimingSummary& entry) {
    // The three counts together are the number of segments the entry had.
    if (entry.pause_segments + entry.cap_segments + entry.end_of_input_segments == 0) {
        return;
    }
    if (entry.min_segment_ms) {
        keep_smallest(run.min_segment_ms, *entry.min_segment_ms);
    }
    if (entry.max_segment_ms) {
        keep_largest(run.max_segment_ms, *entry.max_segment_ms);
    }
    if (entry.max_segment_processing_seconds) {
        keep_largest(run.max_segment_processing_seconds, *entry.max_segment_processing_seconds);
    }
    if (entry.max_vad_release_delay_ms) {
        keep_largest(run.max_vad_release_delay_ms, *entry.max_vad_release_delay_ms);
    }
    for (const auto reason : kReasons) {
        const auto members = members_of(reason);
        // Counts add up, while the worst times compete. On a tie the entry merged first keeps its
        // place, so the order of merging can decide which segment length is reported.
        run.*members.count += entry.*members.count;
        // An absent time means that the entry had no segment released for this reason, so there is
        // nothing to compare.
        if (const auto& theirs = entry.*members.to_final_seconds) {
            keep_worst(run, members, *theirs, entry.*members.segment_ms);
        }
    }
}

void FirstPartialMean::add(double seconds) {
    const double n = static_cast<double>(segments);
    // The old mean is weighted by the old count, so the count may grow only afterwards: a mean of
    // 0.4 over one segment and a new 0.8 give (0.4 * 1 + 0.8) / 2 = 0.6. With no segments yet, any
    // value already in the mean is ignored.
    mean = ((segments == 0 ? 0.0 : mean) * n + seconds) / (n + 1.0);
    ++segments;
}

}  // namespace tsl::benchmark
