#pragma once
// Slices: every utterance result is filed under its speaker, source and scenario key, and each
// key's results are summed into one SliceReport. Pure functions.
#include "benchmark/report_records.h"

#include <map>
#include <string>
#include <vector>

namespace tsl::benchmark {

/// Slice key -> the results filed under it, in scoring order; keys in ascending byte order.
using SliceMap = std::map<std::string, std::vector<const UtteranceReport*>>;

/// "speaker:user", "source:corpus", "scenario:no_speech" and the like.
std::string speaker_slice_key(Speaker speaker);
std::string source_slice_key(SampleSource source);
std::string scenario_slice_key(Scenario scenario);

/// Files the result under its three keys; it must outlive the map.
void file_in_slices(SliceMap& slices, const UtteranceReport& utterance);

/// One report per key, in the map's order; a rate whose denominator is zero is null.
std::vector<SliceReport> build_slice_reports(SliceMap slices);

}  // namespace tsl::benchmark
