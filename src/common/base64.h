#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding). The decoder is strict: it
// accepts only the canonical text of some byte string. Pure functions.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsl {

/// The padded Base64 text of `bytes`.
std::string encode_base64(std::span<const std::uint8_t> bytes);

/// The bytes of a canonical padded Base64 text; none for any other text (a length that is not a
/// multiple of four, a character outside the alphabet, padding anywhere but at the end, white
/// space, or unused bits of the last group that are not zero).
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace tsl
