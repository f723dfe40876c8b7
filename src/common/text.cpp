/*
 * Trims, compares, splits and escapes text byte by byte, without consulting the C locale.
 * utf8_sequence_at carries the UTF-8 work: is_valid_utf8 and escape_control_characters step
 * through a text by the length it returns, which is at least 1, so their loops always move on.
 * Case is folded for A to Z only; other bytes compare as they are.
 */
#include "common/text.h"

#include <fmt/format.h>

namespace tsl {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = lower(c);
    }
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap for a suffix longer than the
    // text. An empty suffix matches any text.
    return text.size() >= suffix.size() &&
           iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(text, at);
        if (!sequence.valid) {
            return false;
        }
        at += sequence.length;
    }
    return true;
}

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t length = 0;
    // The range of the first continuation byte; later ones are always 0x80..0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out: they could only begin overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // encode a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 a second byte below 90 would be overlong; after F4 one above 8F would go past
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // A continuation byte without a lead, or a byte that cannot start a sequence, is passed
        // over alone.
        return {1, false};
    }
    std::size_t taken = 1;
    // Stops at the first byte that does not fit, without taking it. For E2 82 41 the lead and 82
    // are taken and 41 is not, giving length 2 and not valid, so the caller goes on at 41. A
    // sequence cut off by the end of the text ends the same way.
    while (taken < length && at + taken < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + taken]);
        const unsigned char lo = taken == 1 ? low : 0x80;
        const unsigned char hi = taken == 1 ? high : 0xBF;
        if (next < lo || next > hi) {
            break;
        }
        ++taken;
    }
    return {taken, taken == length};
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        if (!sequence.valid) {
            for (std::size_t i = 0; i < sequence.length; ++i) {
                out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at + i]));
            }
        } else if (lead == '\n') {
            out += "\\n";
        } else if (lead == '\r') {
            out += "\\r";
        } else if (lead == '\t') {
            out += "\\t";
        } else if (lead < 0x20 || lead == 0x7f) {
            out += fmt::format("\\x{:02x}", lead);
        } else if (lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[at + 1]));
        } else {
            out.append(text, at, sequence.length);
        }
        at += sequence.length;
    }
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    // Yields one piece more than there are separators: "a,,b" gives "a", "" and "b", and an empty
    // text gives one empty piece.
    while (true) {
        const auto at = text.find(separator, begin);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(begin));
            return pieces;
        }
        pieces.emplace_back(text.substr(begin, at - begin));
        begin = at + 1;
    }
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace tsl
