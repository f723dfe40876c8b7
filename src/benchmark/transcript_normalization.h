#pragma once
// How the benchmark compares transcripts: lower-cased per character with the full Unicode
// mapping, letters and numbers kept, everything else a word break. Pure functions.
#include <string>
#include <string_view>
#include <vector>

namespace tsl::benchmark {

/// "Guten Tag, Herr Müller!" -> "guten tag herr müller"; one space between runs, none at the
/// ends. Bytes that are not UTF-8 count as dropped characters.
std::string normalize_transcript(std::string_view text);

/// The words of a normalised text (split at spaces, empty pieces dropped); views into `text`.
std::vector<std::string_view> split_words(std::string_view normalized);

/// Empty after removing leading and trailing Unicode White_Space.
bool is_blank(std::string_view text);

}  // namespace tsl::benchmark
