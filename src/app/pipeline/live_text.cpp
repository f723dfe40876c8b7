/*
 * Transcript text is worked on as UTF-32 copies, so one index is one character and sizes compare
 * directly with kHoldLimitChars; decode and encode convert at the edges. The helpers in between
 * pass views into those copies, so a copy has to outlive the views taken from it. A live worker
 * first merges its held text with a new final text and, after a stream limit, splits the result
 * into a part to emit and a part to hold for the next merge.
 */
#include "app/pipeline/live_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <vector>

namespace tsl::pipeline {
namespace {

using Chars = std::u32string;

// Exactly these, tested in this order (by length).
constexpr std::array<std::u32string_view, 35> kContinuationWords = {
    U"zu",    U"im",    U"in",    U"am",    U"an",    U"der",  U"die",   U"das",     U"den",
    U"dem",   U"des",   U"ein",   U"und",   U"als",   U"mit",  U"von",   U"auf",     U"bei",
    U"vor",   U"eine",  U"oder",  U"aber",  U"weil",  U"dass", U"wenn",  U"für",     U"nach",
    U"einer", U"einen", U"einem", U"eines", U"durch", U"über", U"unter", U"zwischen"};

// ICU replaces malformed UTF-8 with U+FFFD, so broken input yields replacement characters here and
// not an error.
Chars decode(std::string_view text) {
    const auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    Chars chars;
    chars.reserve(static_cast<std::size_t>(unicode.countChar32()));
    // The index counts UTF-16 units. A character above U+FFFF takes two of them, and stepping by 1
    // would add it twice.
    for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1)) {
        chars.push_back(static_cast<char32_t>(unicode.char32At(at)));
    }
    return chars;
}

std::string encode(std::u32string_view chars) {
    icu::UnicodeString unicode;
    for (const char32_t c : chars) {
        unicode.append(static_cast<UChar32>(c));
    }
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool is_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_letter(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_terminator(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026';
}

std::u32string_view trim(std::u32string_view chars) {
    while (!chars.empty() && is_space(chars.front())) {
        chars.remove_prefix(1);
    }
    while (!chars.empty() && is_space(chars.back())) {
        chars.remove_suffix(1);
    }
    return chars;
}

// Digits, quotes and punctuation go from both ends, while those inside the word stay: "(in)."
// becomes "in". A word without letters becomes empty and so matches no continuation word.
std::u32string_view trim_letters_view(std::u32string_view word) {
    while (!word.empty() && !is_letter(word.front())) {
        word.remove_prefix(1);
    }
    while (!word.empty() && !is_letter(word.back())) {
        word.remove_suffix(1);
    }
    return word;
}

Chars lower_case(std::u32string_view word) {
    icu::UnicodeString unicode;
    for (const char32_t c : word) {
        unicode.append(static_cast<UChar32>(c));
    }
    // The root locale keeps the result independent of the machine's language; under Turkish rules
    // "I" would not become "i" and "IN" would miss the list.
    unicode.toLower(icu::Locale::getRoot());
    Chars lowered;
    for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1)) {
        lowered.push_back(static_cast<char32_t>(unicode.char32At(at)));
    }
    return lowered;
}

std::u32string_view last_word(std::u32string_view text) {
    std::size_t end = text.size();
    while (end > 0 && is_space(text[end - 1])) {
        --end;
    }
    std::size_t begin = end;
    while (begin > 0 && !is_space(text[begin - 1])) {
        --begin;
    }
    return text.substr(begin, end - begin);
}

bool is_continuation_word(std::u32string_view word) {
    for (const auto candidate : kContinuationWords) {
        if (word == candidate) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string merge_held_text(std::optional<std::string>& held, std::string_view new_text) {
    if (!held) {
        return encode(trim(decode(new_text)));
    }
    std::string joined = join_transcript_text(*held, new_text);
    held.reset();
    return joined;
}

std::string join_transcript_text(std::string_view held, std::string_view new_text) {
    const Chars held_chars = decode(held);
    const Chars new_chars = decode(new_text);
    std::u32string_view h = trim(held_chars);
    const std::u32string_view n = trim(new_chars);
    if (h.empty()) {
        return encode(n);
    }
    if (n.empty()) {
        return encode(h);
    }
    // Held "Wir gehen in." and new "die Stadt." give "Wir gehen in die Stadt.", because "in."
    // reduces to the listed "in". Held "Das ist gut." keeps its full stop, since "gut" is not
    // listed.
    const Chars word = lower_case(trim_letters_view(last_word(h)));
    if (is_continuation_word(word)) {
        while (!h.empty() && is_terminator(h.back())) {
            h.remove_suffix(1);
        }
        while (!h.empty() && is_space(h.back())) {
            h.remove_suffix(1);
        }
    }
    Chars joined(h);
    joined.push_back(U' ');
    joined.append(n);
    return encode(joined);
}

HeldSplit split_held_sentence(std::string_view text) {
    const Chars chars = decode(text);
    const std::u32string_view t = trim(chars);
    if (t.empty()) {
        return {};
    }
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // A mark ends a sentence only before white space or at the end of the text: "3.5" has no
        // end, and "Na..." has one, after its third dot.
        if (is_terminator(t[i]) && (i + 1 == t.size() || is_space(t[i + 1]))) {
            ends.push_back(i + 1);
        }
    }
    if (ends.size() < 2) {
        // Exactly 1024 characters are still held; 1025 are emitted.
        if (t.size() > kHoldLimitChars) {
            return {encode(t), std::nullopt};
        }
        return {std::nullopt, encode(t)};
    }
    // "A b. C d. E f" has ends at 4 and 9, so the cut is 4: "A b." is emitted and "C d. E f" held,
    // the last complete sentence together with the unfinished rest.
    const std::size_t cut = ends[ends.size() - 2];
    const std::u32string_view head = trim(t.substr(0, cut));
    const std::u32string_view tail = trim(t.substr(cut));
    if (tail.size() > kHoldLimitChars) {
        return {encode(t), std::nullopt};
    }
    HeldSplit split;
    if (!head.empty()) {
        split.emit = encode(head);
    }
    if (!tail.empty()) {
        split.hold = encode(tail);
    }
    return split;
}

std::string trim_non_letters(std::string_view word) {
    return encode(trim_letters_view(decode(word)));
}

}  // namespace tsl::pipeline
