/*
 * Reads JSON from a text view by advancing one position, with no tree built. Callers open a
 * container, then alternate next_key or next_element with exactly one value read until the
 * container reports its end; expect_end closes the document. The depth counter and the stack of
 * first-element flags change together when a container opens or closes. Syntax failures come back
 * as errors with a line and column, and the position stays where reading stopped, which is what
 * the error helpers rely on.
 */
#include "benchmark/json_cursor.h"

#include "common/text.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

namespace tsl::benchmark {
namespace {

// Just the four characters JSON allows between tokens; std::isspace would also take vertical tab
// and form feed.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The macro does not check its input, so cp must be a valid code point. read_string ensures this:
// it refuses unpaired surrogates, and a joined pair cannot exceed 0x10FFFF. For example, 0xE9 is
// appended as the two bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, cp);
    out.append(bytes, static_cast<std::size_t>(length));
}

// Accepts both letter cases and returns -1 for a character that is not a hex digit, which the
// caller must test before using the value.
int hex_value(char c) {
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

}  // namespace

Error JsonCursor::error_at(std::size_t offset, std::string_view what) const {
    // Line and column (in characters, 1-based) of the character at `offset`; the end of the
    // text counts as one column past its last character.
    std::uint64_t line = 1;
    std::uint64_t column = 1;
    const std::size_t end = offset < text_.size() ? offset : text_.size();
    for (std::size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text_[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            // UTF-8 continuation bytes (10xxxxxx) are left out, so a two-byte letter moves the
            // column by one.
            ++column;
        }
    }
    return Error(fmt::format("{} at line {} column {}", what, line, column));
}

// pos_ is already past the last character read, hence the step back by one; at the start of the
// text it stays at 0 instead of wrapping around.
Error JsonCursor::error_here(std::string_view what) const {
    return error_at(pos_ == 0 ? 0 : pos_ - 1, what);
}

// key_end_ outlives the reading of the key's value, so a complaint about the key can still be
// placed afterwards. Reading a nested object overwrites it with that object's keys.
Error JsonCursor::error_at_key(std::string_view what) const {
    return error_at(key_end_ == 0 ? 0 : key_end_ - 1, what);
}

Error JsonCursor::error_ahead(std::string_view what) const {
    return error_at(pos_, what);
}

void JsonCursor::skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) {
        ++pos_;
    }
}

// Looks at one character and leaves pos_ on it, so the matching read method must still consume the
// value. The answer is only a forecast: "nope" is reported as Null, and read_null then fails at
// the "o".
Result<JsonKind> JsonCursor::peek_value() {
    skip_space();
    if (pos_ >= text_.size()) {
        return fail(error_ahead("EOF while parsing a value"));
    }
    switch (text_[pos_]) {
        case 'n':
            return JsonKind::Null;
        case 't':
        case 'f':
            return JsonKind::Boolean;
        case '"':
            return JsonKind::String;
        case '[':
            return JsonKind::Array;
        case '{':
            return JsonKind::Object;
        default:
            if (text_[pos_] == '-' || is_digit(text_[pos_])) {
                return JsonKind::Number;
            }
            return fail(error_ahead("expected value"));
    }
}

Status JsonCursor::expect_end() {
    skip_space();
    if (pos_ < text_.size()) {
        return fail(error_ahead("trailing characters"));
    }
    return {};
}

// The caller has already seen the bracket at pos_. The depth and the first_ entry added here are
// taken back by next_key or next_element when they meet the closing bracket.
Status JsonCursor::enter() {
    // Tested before anything changes, so the error points at the bracket that goes too deep: with
    // 128 containers open, the 129th is refused.
    if (depth_ >= kJsonMaxDepth) {
        return fail(error_ahead("recursion limit exceeded"));
    }
    ++depth_;
    ++pos_;
    first_.push_back(true);
    return {};
}

Status JsonCursor::begin_object() {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '{') {
        return fail(error_ahead("expected `{`"));
    }
    return enter();
}

Status JsonCursor::begin_array() {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '[') {
        return fail(error_ahead("expected `[`"));
    }
    return enter();
}

// An empty optional means the object has closed, which differs from an empty key "". Needs an
// object opened by begin_object, since first_ must not be empty, and the value of the previous key
// must have been consumed, or that value is met where a comma is expected.
Result<std::optional<std::string>> JsonCursor::next_key() {
    skip_space();
    if (pos_ >= text_.size()) {
        return fail(error_ahead("EOF while parsing an object"));
    }
    // Tested before the comma, so both an empty object and the end after a value close here.
    if (text_[pos_] == '}') {
        ++pos_;
        --depth_;
        first_.pop_back();
        return std::optional<std::string>{};
    }
    // In {"a":1,"b":2} the first call skips this block and the second must find the comma after
    // the 1.
    if (!first_.back()) {
        if (text_[pos_] != ',') {
            return fail(error_ahead("expected `,` or `}`"));
        }
        ++pos_;
        skip_space();
        if (pos_ >= text_.size()) {
            return fail(error_ahead("EOF while parsing an object"));
        }
        // A comma promises another key, so {"a":1,} fails here instead of closing the object.
        if (text_[pos_] == '}') {
            return fail(error_ahead("trailing comma"));
        }
    }
    first_.back() = false;
    if (text_[pos_] != '"') {
        return fail(error_ahead("key must be a string"));
    }
    auto key = read_string();
    if (!key) {
        return tl::unexpected(std::move(key).error());
    }
    // Taken before white space and the colon are skipped, so that it marks the position just after
    // the closing quotation mark.
    key_end_ = pos_;
    skip_space();
    if (pos_ >= text_.size()) {
        return fail(error_ahead("EOF while parsing an object"));
    }
    if (text_[pos_] != ':') {
        return fail(error_ahead("expected `:`"));
    }
    ++pos_;
    return std::optional<std::string>(std::move(*key));
}

// True leaves pos_ on the first character after any comma without checking that a value starts
// there. For [,1] it returns true, and the read of the value then fails at the comma.
Result<bool> JsonCursor::next_element() {
    skip_space();
    if (pos_ >= text_.size()) {
        return fail(error_ahead("EOF while parsing a list"));
    }
    if (text_[pos_] == ']') {
        ++pos_;
        --depth_;
        first_.pop_back();
        return false;
    }
    if (!first_.back()) {
        if (text_[pos_] != ',') {
            return fail(error_ahead("expected `,` or `]`"));
        }
        ++pos_;
        skip_space();
        if (pos_ >= text_.size()) {
            return fail(error_ahead("EOF while parsing a list"));
        }
        if (text_[pos_] == ']') {
            return fail(error_ahead("trailing comma"));
        }
    }
    first_.back() = false;
    return true;
}

// Matches only the letters of the word and does not look at what follows. "nullx" leaves the "x"
// unread, to be refused by the next call that expects a comma, a closing bracket or the end.
Status JsonCursor::literal(std::string_view word) {
    for (char expected : word) {
        if (pos_ >= text_.size()) {
            return fail(error_ahead("EOF while parsing a value"));
        }
        if (text_[pos_] != expected) {
            return fail(error_ahead("expected ident"));
        }
        ++pos_;
    }
    return {};
}

Status JsonCursor::read_null() {
    skip_space();
    return literal("null");
}

Result<bool> JsonCursor::read_bool() {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == 't') {
        if (auto ok = literal("true"); !ok) {
            return tl::unexpected(std::move(ok).error());
        }
        return true;
    }
    // Anything that does not start with "t" is tried as "false", so a wrong type fails on its
    // first character.
    if (auto ok = literal("false"); !ok) {
        return tl::unexpected(std::move(ok).error());
    }
    return false;
}

// Returns the decoded content: escapes are resolved and the quotation marks dropped. Raw
// multi-byte characters are validated and escapes are encoded as UTF-8, so the result is valid
// UTF-8.
Result<std::string> JsonCursor::read_string() {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '"') {
        return fail(error_ahead("expected a string"));
    }
    ++pos_;
    std::string out;
    while (true) {
        if (pos_ >= text_.size()) {
            return fail(error_ahead("EOF while parsing a string"));
        }
        const char c = text_[pos_];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            ++pos_;
            return out;
        }
        // A raw line break or tab inside a string is refused; it has to be written as an escape.
        if (byte < 0x20) {
            return fail(
                error_ahead("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        // The sequence is checked and copied as a whole. On failure pos_ has not moved, so the
        // error points at the start of the bad sequence.
        if (byte >= 0x80) {
            const auto sequence = utf8_sequence_at(text_, pos_);
            if (!sequence.valid) {
                return fail(error_ahead("invalid UTF-8 in string"));
            }
            out.append(text_.substr(pos_, sequence.length));
            pos_ += sequence.length;
            continue;
        }
        // Steps past the character first; for a backslash this puts pos_ on the escape letter.
        ++pos_;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (pos_ >= text_.size()) {
            return fail(error_ahead("EOF while parsing a string"));
        }
        const char escape = text_[pos_++];
        switch (escape) {
            case '"':
            case '\\':
            case '/':
                out.push_back(escape);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                // Reads exactly four hex digits, shifting the value by one digit each time: "00e9"
                // gives 14 * 16 + 9 = 233. pos_ advances only past good digits, so an error marks
                // the bad one.
                auto read_hex4 = [&]() -> Result<std::uint32_t> {
                    std::uint32_t value = 0;
                    for (int i = 0; i < 4; ++i) {
                        if (pos_ >= text_.size()) {
                            return fail(error_ahead("EOF while parsing a string"));
                        }
                        const int digit = hex_value(text_[pos_]);
                        if (digit < 0) {
                            return fail(error_ahead("invalid escape"));
                        }
                        value = value * 16 + static_cast<std::uint32_t>(digit);
                        ++pos_;
                    }
                    return value;
                };
                auto unit = read_hex4();
                if (!unit) {
                    return tl::unexpected(std::move(unit).error());
                }
                std::uint32_t cp = *unit;
                // This range is valid only as the second half of a pair, which is consumed further
                // down, so meeting it first is an error.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail(error_here("lone leading surrogate in hex escape"));
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // pos_ is at most the text's size, so substr cannot throw; near the end it
                    // returns a shorter view, which fails the comparison.
                    if (text_.substr(pos_, 2) != "\\u") {
                        return fail(error_here("unexpected end of hex escape"));
                    }
                    pos_ += 2;
                    auto low = read_hex4();
                    if (!low) {
                        return tl::unexpected(std::move(low).error());
                    }
                    if (*low < 0xDC00 || *low > 0xDFFF) {
                        return fail(error_here("lone leading surrogate in hex escape"));
                    }
                    // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200
                    // and 0x10000 gives 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return fail(error_here("invalid escape"));
        }
    }
}

// Checks the JSON number grammar without converting, so neither range nor precision is judged
// here; that is left to whoever uses the text.
Result<JsonNumber> JsonCursor::read_number() {
    skip_space();
    const std::size_t start = pos_;
    JsonNumber number;
    number.integer = true;
    if (pos_ < text_.size() && text_[pos_] == '-') {
        number.negative = true;
        ++pos_;
    }
    auto digits = [&] {
        const std::size_t from = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
        }
        return pos_ - from;
    };
    if (pos_ >= text_.size()) {
        return fail(error_ahead("EOF while parsing a value"));
    }
    // A leading zero must stand alone: "0", "-0" and "0.5" go on, while "012" fails at the "1".
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) {
            return fail(error_ahead("invalid number"));
        }
    } else if (digits() == 0) {
        return fail(error_ahead("invalid number"));
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        number.integer = false;
        ++pos_;
        // At least one digit must follow the point, so "1." is refused.
        if (digits() == 0) {
            return fail(error_ahead("invalid number"));
        }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        // The flag follows the spelling and not the value: "1e3" is not an integer although it
        // equals 1000.
        number.integer = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            ++pos_;
        }
        if (digits() == 0) {
            return fail(error_ahead("invalid number"));
        }
    }
    // A view into the document, not a copy, so it must not outlive the text the cursor was built
    // on.
    number.text = text_.substr(start, pos_ - start);
    return number;
}

// Skipped content is still checked, because it goes through the same read methods. Nested
// containers recurse, and begin_array and begin_object bound that recursion through the depth
// limit in enter.
Status JsonCursor::skip_value() {
    auto kind = peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    switch (*kind) {
        case JsonKind::Null:
            return read_null();
        case JsonKind::Boolean: {
            auto value = read_bool();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            return {};
        }
        case JsonKind::Number: {
            auto value = read_number();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            return {};
        }
        case JsonKind::String: {
            auto value = read_string();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            return {};
        }
        case JsonKind::Array: {
            if (auto ok = begin_array(); !ok) {
                return ok;
            }
            while (true) {
                auto more = next_element();
                if (!more) {
                    return tl::unexpected(std::move(more).error());
                }
                if (!*more) {
                    return {};
                }
                if (auto ok = skip_value(); !ok) {
                    return ok;
                }
            }
        }
        case JsonKind::Object: {
            if (auto ok = begin_object(); !ok) {
                return ok;
            }
            while (true) {
                // The key is dropped unseen, so repeated keys inside a skipped object are not
                // noticed.
                auto key = next_key();
                if (!key) {
                    return tl::unexpected(std::move(key).error());
                }
                if (!*key) {
                    return {};
                }
                if (auto ok = skip_value(); !ok) {
                    return ok;
                }
            }
        }
    }
    return {};
}

// Consumes the value as well as naming it, so error_here called afterwards points at the value's
// last character. A syntax error inside the value is returned in place of a description.
Result<std::string> JsonCursor::describe_value() {
    auto kind = peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    switch (*kind) {
        case JsonKind::Null:
            if (auto ok = read_null(); !ok) {
                return tl::unexpected(std::move(ok).error());
            }
            return std::string("null");
        case JsonKind::Boolean: {
            auto value = read_bool();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            return fmt::format("boolean `{}`", *value ? "true" : "false");
        }
        case JsonKind::Number: {
            auto value = read_number();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            // Uses the token as written, so 1.50 is shown as 1.50 and not rounded or reformatted.
            return fmt::format("{} `{}`", value->integer ? "integer" : "floating point",
                               value->text);
        }
        case JsonKind::String: {
            auto value = read_string();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            return fmt::format("string \"{}\"", *value);
        }
        // A container is read to its closing bracket but only its kind is named, which keeps its
        // content out of the message.
        case JsonKind::Array:
            if (auto ok = skip_value(); !ok) {
                return tl::unexpected(std::move(ok).error());
            }
            return std::string("sequence");
        case JsonKind::Object:
            if (auto ok = skip_value(); !ok) {
                return tl::unexpected(std::move(ok).error());
            }
            return std::string("map");
    }
    return std::string("value");
}

}  // namespace tsl::benchmark
