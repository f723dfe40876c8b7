/*
 * Cleans and joins the text pieces of a transcript and builds the prompt carried between
 * utterances. Raw bytes go through utf8_lossy first, because the trimming and cutting code walks
 * UTF-8 without validating it. Trimming returns views into the caller's text, while joining and
 * carrying make copies.
 */
#include "stt/transcript_text.h"

#include "common/text.h"

namespace tsl::stt {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one scalar value at `at` of valid UTF-8 (the caller guarantees validity).
Decoded decode_valid(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return {value, length};
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Start offset of the scalar value that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // Needs end > 0, or the subtraction wraps. Stepping back over continuation bytes keeps a cut
    // from landing inside a character.
    std::size_t at = end - 1;
    while (at > 0 && is_continuation(static_cast<unsigned char>(text[at]))) {
        --at;
    }
    return at;
}

std::string_view trim_space_front(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = decode_valid(text, begin);
        if (!is_unicode_space(decoded.code_point)) {
            break;
        }
        begin += decoded.length;
    }
    return text.substr(begin);
}

std::string_view trim_space_back(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = previous_start(text, end);
        if (!is_unicode_space(decode_valid(text, start).code_point)) {
            break;
        }
        end = start;
    }
    return text.substr(0, end);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(bytes, at);
        if (sequence.valid) {
            out.append(bytes.substr(at, sequence.length));
        } else {
            out += kReplacement;
        }
        // An invalid sequence also advances by its own length, so one replacement stands for the
        // whole sequence. The output can outgrow the reservation, since a single bad byte becomes
        // three.
        at += sequence.length;
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    return trim_space_back(trim_space_front(text));
}

void append_segment_text(std::string& result, std::string_view piece) {
    const auto trimmed = trim_unicode_space(piece);
    if (trimmed.empty()) {
        return;
    }
    if (!result.empty()) {
        result.push_back(' ');
    }
    result.append(trimmed);
}

bool is_bracketed_annotation(std::string_view text) {
    const auto trimmed = trim_unicode_space(text);
    // Without this check a lone "*" would match as both its own opening and closing mark.
    if (trimmed.size() < 2) {
        return false;
    }
    const char first = trimmed.front();
    const char last = trimmed.back();
    return (first == '(' && last == ')') || (first == '*' && last == '*') ||
           (first == '[' && last == ']');
}

std::string next_carried_prompt(std::string_view carried, std::string_view result) {
    std::string combined;
    if (carried.empty()) {
        combined = result;
    } else {
        combined.reserve(carried.size() + 1 + result.size());
        combined.append(carried).append(" ").append(result);
    }
    // Walks back from the end one character at a time, so the limit counts characters, not bytes.
    // With 510 carried and 5 new ASCII characters the joined text has 516, and the first 4 are
    // dropped.
    std::size_t start = combined.size();
    for (std::size_t kept = 0; start > 0 && kept < kCarriedPromptChars; ++kept) {
        start = previous_start(combined, start);
    }
    return std::string(trim_space_front(std::string_view(combined).substr(start)));
}

}  // namespace tsl::stt
