#pragma once
// A text in double quotes with its quotes, backslashes and control characters escaped. The two
// forms differ only in how they write a control character: JSON names \b \f \n \r \t and writes
// the other C0 controls as \u00XX (DEL stays, JSON allows it); the Debug form names \n \r \t and
// writes the other C0 controls and DEL as \u{X}, the way a debug print of a string shows them.
//
// Bytes that are not part of well-formed UTF-8 (a file or folder name may hold any byte) are
// written in JSON as the lone low surrogates U+DC80..U+DCFF, one per byte (\udce9 for the byte
// 0xE9), which no UTF-8 text can hold; the strict JSON reader turns them back into the bytes.
// Well-formed UTF-8 is written unchanged.
#include <cstdint>
#include <string>
#include <string_view>

namespace tsl {

enum class QuoteStyle { Json, Debug };

/// The byte b (0x80..0xFF) outside well-formed UTF-8 is written in JSON as the code unit
/// kByteEscapeBase + b.
inline constexpr std::uint32_t kByteEscapeBase = 0xDC00;

/// Appends the quoted text to `out`. Well-formed UTF-8 is copied as it is; the Debug form also
/// copies the other bytes from 0x80 up, the JSON form writes them as byte escapes.
void append_quoted(std::string& out, std::string_view text, QuoteStyle style);

/// The quoted text.
std::string quoted(std::string_view text, QuoteStyle style);

}  // namespace tsl
