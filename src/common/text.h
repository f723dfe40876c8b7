#pragma once
// Small text helpers with ASCII semantics. Pure functions.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tsl {

/// Trims Unicode-agnostic white space (ASCII space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix);
/// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

/// The UTF-8 sequence that starts at `at` (before the end of `text`): how many bytes it takes and
/// whether it is well-formed. An ill-formed one takes its maximal subpart (at least one byte), the
/// piece a lossy decoder replaces by one U+FFFD.
struct Utf8Sequence {
    std::size_t length = 1;
    bool valid = false;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);
/// `text` with every control character written out, so that printing it never moves the cursor,
/// splits a line or reaches the terminal as an escape sequence: line feed, carriage return and tab
/// as a backslash and "n", "r" or "t"; the other C0 controls and DEL as a backslash, "x" and two
/// hexadecimal digits; the C1 controls U+0080 to U+009F as a backslash, "u" and four digits; each
/// byte of an ill-formed UTF-8 sequence as a backslash, "x" and two digits. Everything else is
/// kept as it is.
std::string escape_control_characters(std::string_view text);
/// The value of a hexadecimal digit of either case, or -1 for any other character.
int hex_digit_value(char c);
/// Splits on a separator; keeps empty pieces.
std::vector<std::string> split(std::string_view text, char separator);

}  // namespace tsl
