#pragma once
// The timing figures of driven segments: one record per segment, an entry's summary of its
// records, the run-wide merge of entry summaries and the running mean of first-partial times.
// Pure functions over plain values.
#include "benchmark/report_records.h"
#include "benchmark/segment_cut.h"

#include <cstdint>
#include <vector>

namespace tsl::benchmark {

struct BenchmarkSegmentTiming {
    /// End minus start, 0 when the end lies before the start.
    std::uint64_t segment_ms = 0;
    std::uint64_t release_delay_ms = 0;
    SegmentFlush flush = SegmentFlush::EndOfInput;
    /// From the start of the segment's drive to the engine's last return for it.
    double seconds_to_return = 0.0;
};

/// How long after the end of the speech the final text would have been there: the release delay
/// in seconds plus the seconds to return.
double to_final_seconds(const BenchmarkSegmentTiming& timing);

/// Without records every optional figure is absent and the counts are 0. The worst record of a
/// flush reason is the first one with the greatest to-final time; a NaN never replaces it.
SegmentTimingSummary summarise_segment_timings(const std::vector<BenchmarkSegmentTiming>& records);

/// Folds an entry's summary into the run's; an entry without segments changes nothing.
void merge_segment_timing(SegmentTimingSummary& run, const SegmentTimingSummary& entry);

/// The mean of the first-partial times over the segments that had one.
struct FirstPartialMean {
    std::uint64_t segments = 0;
    double mean = 0.0;

    void add(double seconds);
};

}  // namespace tsl::benchmark
