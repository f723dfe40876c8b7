/*
 * Writes text between double quotes in one pass over its bytes. append_quoted handles the escapes
 * both styles share and leaves the other control characters to append_control; in the JSON style,
 * bytes from 0x80 up are taken a UTF-8 sequence at a time.
 */
#include "common/quoted_text.h"

#include "common/text.h"

#include <fmt/format.h>

namespace tsl {
namespace {

// The control character's escape, or nothing when the byte stays as it is.
void append_control(std::string& out, unsigned char byte, QuoteStyle style) {
    if (style == QuoteStyle::Json) {
        switch (byte) {
            case '\b':
                out += "\\b";
                return;
            case '\f':
                out += "\\f";
                return;
            default:
                out += fmt::format("\\u{:04x}", byte);
                return;
        }
    }
    out += fmt::format("\\u{{{:x}}}", byte);
}

// Takes an unsigned byte: as a signed char, 0x80 and up would be negative and pass for a control
// character.
bool is_escaped_control(unsigned char byte, QuoteStyle style) {
    return byte < 0x20 || (style == QuoteStyle::Debug && byte == 0x7F);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text, QuoteStyle style) {
    out.push_back('"');
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && style == QuoteStyle::Json) {
            const Utf8Sequence sequence = utf8_sequence_at(text, at);
            if (sequence.valid) {
                out.append(text.substr(at, sequence.length));
            } else {
                for (std::size_t i = 0; i < sequence.length; ++i) {
                    out += fmt::format("\\u{:04x}",
                                       kByteEscapeBase + static_cast<unsigned char>(text[at + i]));
                }
            }
            // The loop's own step adds the last one: a sequence of length 3 moves on by 2 here and
            // 1 there.
            at += sequence.length - 1;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (is_escaped_control(byte, style)) {
                    append_control(out, byte, style);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

std::string quoted(std::string_view text, QuoteStyle style) {
    std::string out;
    // Room for the two quotation marks; escapes may still make it grow.
    out.reserve(text.size() + 2);
    append_quoted(out, text, style);
    return out;
}

}  // namespace tsl
