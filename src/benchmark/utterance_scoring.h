#pragma once
// Scores one hypothesis against one reference entry: word and character alignment, critical
// terms, the quiet-onset first word, hallucinated words on silent samples, and the fingerprint
// that stands in for the hypothesis text. Pure functions.
#include "benchmark/reference_manifest.h"
#include "benchmark/report_records.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tsl::benchmark {

/// One entry's result: its report, plus the character figures that only the totals use.
struct ScoredUtterance {
    UtteranceReport report;
    EditCounts character_edits;
    std::uint64_t reference_characters = 0;
};

/// "fnv1a64:" and the 16 hexadecimal digits of the 64-bit FNV-1a hash of the bytes.
std::string hypothesis_fingerprint(std::string_view normalized);

ScoredUtterance score_utterance(const ReferenceEntry& entry, std::string_view hypothesis,
                                std::uint64_t sample_count, double processing_seconds,
                                std::uint64_t emitted_utterances,
                                const SegmentTimingSummary& timing);

}  // namespace tsl::benchmark
