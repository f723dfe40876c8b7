#pragma once
// How a live worker assembles its text across stream cuts: the held text joined to the next final
// text (dropping a sentence-final mark after a German article, preposition or conjunction), and
// the split of a cut stream's text into complete sentences to emit and the last sentence to hold.
// Lengths count Unicode scalar values. Pure functions, thread-safe.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::pipeline {

/// A held part longer than this many characters is never held: the whole text is emitted.
inline constexpr std::size_t kHoldLimitChars = 1024;

/// No held text: the new text trimmed. Otherwise join_transcript_text, and `held` is released.
std::string merge_held_text(std::optional<std::string>& held, std::string_view new_text);

/// Both trimmed; either empty gives the other. When the held text's last word (without its
/// leading and trailing non-letters, lower-cased) is a continuation word, the run of sentence
/// terminators at its end goes, then trailing white space. Then held, one space, new.
std::string join_transcript_text(std::string_view held, std::string_view new_text);

struct HeldSplit {
    std::optional<std::string> emit;
    std::optional<std::string> hold;
    bool operator==(const HeldSplit&) const = default;
};

/// Everything up to the second-to-last sentence end is emitted, the rest held; with fewer than
/// two sentence ends the whole text is held. A part to hold beyond kHoldLimitChars makes the
/// whole text emitted instead. Both parts trimmed; absent rather than empty.
HeldSplit split_held_sentence(std::string_view text);

/// The word without its leading and trailing characters that are not letters (Alphabetic).
std::string trim_non_letters(std::string_view word);

}  // namespace tsl::pipeline
