#pragma once
// The text rules of the whisper engine: lossy UTF-8 decoding of segment texts, Unicode white-space
// trimming, joining segments, the bracketed-annotation filter and the carried prompt. Pure
// functions.
#include <cstddef>
#include <string>
#include <string_view>

namespace tsl::stt {

/// The carried prompt keeps at most this many Unicode scalar values.
inline constexpr std::size_t kCarriedPromptChars = 512;

/// Valid UTF-8 kept as is; each maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// Trims Unicode White_Space at both ends of valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

/// Trims the piece; when something remains, appends it with one space before it unless the result
/// is still empty.
void append_segment_text(std::string& result, std::string_view piece);

/// True for a text (trimmed) of at least 2 bytes that begins with "(" and ends with ")", or "*"
/// and "*", or "[" and "]": only the first and last characters count.
bool is_bracketed_annotation(std::string_view text);

/// The new carried prompt after a non-empty result: the result, or "{carried} {result}", cut to its
/// last 512 scalar values, with leading white space dropped.
std::string next_carried_prompt(std::string_view carried, std::string_view result);

}  // namespace tsl::stt
