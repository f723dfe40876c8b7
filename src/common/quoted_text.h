#pragma once
// A text in double quotes with its quotes, backslashes and control characters escaped. The two
// forms differ only in how they write a control character: JSON names \b \f \n \r \t and writes
// the other C0 controls as \u00XX (DEL stays, JSON allows it); the Debug form names \n \r \t and
// writes the other C0 controls and DEL as \u{X}, the way a debug print of a string shows them.
#include <string>
#include <string_view>

namespace tsl {

enum class QuoteStyle { Json, Debug };

/// Appends the quoted text to `out`. Bytes from 0x80 up are copied as they are.
void append_quoted(std::string& out, std::string_view text, QuoteStyle style);

/// The quoted text.
std::string quoted(std::string_view text, QuoteStyle style);

}  // namespace tsl
