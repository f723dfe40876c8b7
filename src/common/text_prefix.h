#pragma once
// How a message repeats a text it was given from outside (a command name, a value, a client's
// field): at most a short prefix of it, cut back to a whole UTF-8 character, so a huge input never
// comes back huge. Pure.
#include <cstddef>
#include <string>
#include <string_view>

namespace tsl {

/// The most bytes of an outside value an error text repeats.
inline constexpr std::size_t kQuotedValueBytes = 64;

/// The longest start of `text` within `max_bytes` that does not end inside a UTF-8 sequence
/// (bytes outside well-formed UTF-8 count as one character each).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

/// `text` itself when it has at most `max_bytes` bytes, else its `utf8_prefix` followed by "…".
std::string short_prefix(std::string_view text, std::size_t max_bytes = kQuotedValueBytes);

}  // namespace tsl
