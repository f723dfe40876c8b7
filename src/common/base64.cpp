/*
 * Converts between bytes and Base64 text by packing three bytes, or four symbols, into one 24-bit
 * group. The decoding table is derived from the encoding alphabet at compile time, so the two
 * directions cannot drift apart.
 */
#include "common/base64.h"

#include <array>

namespace tsl {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol values run from 0 to 63, so this marker cannot collide with one.
constexpr std::uint8_t kNotInAlphabet = 0xff;

constexpr std::array<std::uint8_t, 256> make_decoding_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecoding = make_decoding_table();

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes 77, 97, 110 ("Man") split into the 6-bit values 19, 22, 5, 46, which gives
        // "TWFu".
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    const std::size_t left = bytes.size() - i;
    // One byte fills 8 of 12 bits and the rest stay zero: 77 ("M") gives 19 and 16, so "TQ==".
    if (left == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += "==";
    } else if (left == 2) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // At most two "=" count as padding. One found anywhere else is looked up like a symbol and
        // rejected, because it is not in the alphabet.
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t value = 0;
            if (k < symbols) {
                value = kDecoding[static_cast<unsigned char>(text[i + k])];
                if (value == kNotInAlphabet) {
                    return std::nullopt;
                }
            }
            // Padded places shift in zeros, so the group is 24 bits wide in the last round too.
            group = (group << 6) | value;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (symbols >= 3) {
            // Two symbols carry 12 bits but only one byte. The four left over must be zero: "TQ=="
            // passes, while "TR==" would decode to the same byte and is refused.
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        } else if ((group & 0xffff) != 0) {
            return std::nullopt;
        }
        if (symbols == 4) {
            // Three symbols leave two spare bits, at the top of the low byte, which must be zero
            // as well.
            bytes.push_back(static_cast<std::uint8_t>(group));
        } else if (symbols == 3 && (group & 0xff) != 0) {
            return std::nullopt;
        }
    }
    return bytes;
}

}  // namespace tsl
