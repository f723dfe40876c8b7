#pragma once
// Minimum edit distance between a reference and a hypothesis sequence, with the counts of the
// path that reaches it. Every cell of the (R + 1) x (H + 1) table is computed; on equal cost a
// substitution wins over a deletion and a deletion over an insertion. Pure functions.
#include "benchmark/report_records.h"

#include <span>
#include <string_view>

namespace tsl::benchmark {

/// Words compared as byte strings.
EditCounts align_words(std::span<const std::string_view> reference,
                       std::span<const std::string_view> hypothesis);

/// Characters compared as Unicode scalar values.
EditCounts align_characters(std::u32string_view reference, std::u32string_view hypothesis);

}  // namespace tsl::benchmark
