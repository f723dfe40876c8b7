/*
 * Reads JSON text front to back without building a tree; the caller drives it. peek_value tells
 * the kind of the next value, the read methods consume scalars, and begin_object or begin_array
 * followed by repeated next_key or next_element calls walk a container to its end. These share
 * pos_, the next unread byte, and a stack (depth_, first_) that grows in enter and shrinks when a
 * closing bracket is consumed, so a nested container must be walked out before its parent goes on.
 * Failures come back as an Error with line and column. The dialect changes some messages, error
 * positions and accepted input.
 */
#include "common/json_cursor.h"

#include "common/quoted_text.h"
#include "common/text.h"

#include <fmt/format.h>

namespace tsl {
namespace {

// Exactly the four whitespace characters of JSON. std::isspace would also take vertical tab and
// form feed, and depends on the locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The caller must pass a code point that is no surrogate and at most 0x10FFFF, as nothing is
// checked here. Example: 0xE9 takes the two-byte branch, 0xC0 | 3 and 0x80 | 0x29, giving the
// bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string position_suffix(JsonPosition at) {
    if (at.line == 0) {
        return {};
    }
    return fmt::format(" at line {} column {}", at.line, at.column);
}

std::string describe_json_value(JsonKind kind, bool boolean, std::string_view text) {
    switch (kind) {
        case JsonKind::Null:
            return "null";
        case JsonKind::Boolean:
            return fmt::format("boolean `{}`", boolean);
        case JsonKind::Number:
            // Judged by spelling, not by value: 12 is an integer, while 12.0 and 1e3 are floating
            // point. The text is shown as it was passed in.
            return fmt::format(
                "{} `{}`",
                text.find_first_of(".eE") == std::string_view::npos ? "integer" : "floating point",
                text);
        case JsonKind::String:
            return fmt::format("string \"{}\"", text);
        case JsonKind::Array:
            return "sequence";
        case JsonKind::Object:
            return "map";
    }
    return "value";
}

JsonPosition JsonCursor::position_at(std::size_t offset) const {
    // Counts on from the last position asked for; only a place before it counts from the start.
    const std::size_t end = offset < text_.size() ? offset : text_.size();
    if (end < counted_to_) {
        counted_to_ = 0;
        counted_ = {1, 1};
    }
    for (; counted_to_ < end; ++counted_to_) {
        const auto byte = static_cast<unsigned char>(text_[counted_to_]);
        if (byte == '\n') {
            ++counted_.line;
            // Continuation bytes of UTF-8 (10xxxxxx) do not advance the column, so a two-byte
            // character such as é counts as one column.
            counted_.column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++counted_.column;
        }
    }
    return counted_;
}

Error JsonCursor::error_at(std::size_t offset, std::string_view what) const {
    return Error(fmt::format("{}{}", what, position_suffix(position_at(offset))));
}

// Points at the last byte consumed, or at the start of the text when nothing has been read.
Error JsonCursor::error_here(std::string_view what) const {
    return error_at(pos_ == 0 ? 0 : pos_ - 1, what);
}

// key_end_ is just past the key's closing quote, so this points at that quote.
Error JsonCursor::error_at_key(std::string_view what) const {
    return error_at(key_end_ == 0 ? 0 : key_end_ - 1, what);
}

Error JsonCursor::error_ahead(std::string_view what) const {
    return error_at(pos_, what);
}

// For errors noticed only after the offending bytes were consumed: the exchange dialect reports
// the last byte read, the others the next unread one.
Error JsonCursor::error_after_read(std::string_view what) const {
    return exchange() ? error_here(what) : error_ahead(what);
}

JsonPosition JsonCursor::position_ahead() const {
    return position_at(pos_);
}

JsonPosition JsonCursor::key_position() const {
    return position_at(key_start_);
}

void JsonCursor::skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) {
        ++pos_;
    }
}

// Decides by the first byte alone and consumes only the whitespace before it. "tru" is still
// announced as a Boolean, and the read that follows reports the fault.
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

// Meant for after the outermost value: whitespace may follow it, any other byte is an error.
Status JsonCursor::expect_end() {
    skip_space();
    if (pos_ < text_.size()) {
        return fail(error_ahead("trailing characters"));
    }
    return {};
}

// Expects pos_ on the opening bracket, which both callers have checked. The depth is tested before
// any state changes, so a refused container leaves the cursor on its bracket. Each success needs
// the matching pop in next_key or next_element.
Status JsonCursor::enter() {
    if (depth_ >= max_depth_) {
        return fail(error_ahead(kJsonRecursionLimitExceeded));
    }
    ++depth_;
    ++pos_;
    // True until the first member or element is asked for; it tells the next call whether a comma
    // is due.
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

// Returns the next key with the cursor just past its colon, or an empty optional once the closing
// brace is consumed. The key "" is a present but empty string, so it is not mistaken for the end.
// The caller must read or skip each value before calling again. Repeated keys are returned each
// time, since nothing here compares them.
Result<std::optional<std::string>> JsonCursor::next_key() {
    skip_space();
    if (pos_ >= text_.size()) {
        return fail(error_ahead("EOF while parsing an object"));
    }
    if (text_[pos_] == '}') {
        ++pos_;
        --depth_;
        first_.pop_back();
        return std::optional<std::string>{};
    }
    if (!first_.back()) {
        if (text_[pos_] != ',') {
            return fail(error_ahead("expected `,` or `}`"));
        }
        ++pos_;
        skip_space();
        if (pos_ >= text_.size()) {
            return fail(error_ahead("EOF while parsing an object"));
        }
        // In the other dialects the brace falls through to the quote test below and fails as "key
        // must be a string".
        if (text_[pos_] == '}' && exchange()) {
            return fail(error_ahead("trailing comma"));
        }
    }
    first_.back() = false;
    if (text_[pos_] != '"') {
        return fail(error_ahead("key must be a string"));
    }
    // Overwritten by every key read, also those of nested objects, so key_position and
    // error_at_key speak of the outer key only until its value has been walked.
    key_start_ = pos_;
    auto key = read_string();
    if (!key) {
        return tl::unexpected(std::move(key).error());
    }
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

// True means an element must be read next, false that the closing bracket was consumed. For
// "[1,2]" the calls give true, true and false. After "[" the element itself is not examined, so
// "[,1]" gives true and the read that follows fails at the comma.
Result<bool> JsonCursor::next_element() {
    // The end of the text where an element must come: after "[" or a comma.
    const std::string_view eof_before_element =
        exchange() ? "EOF while parsing a list" : "EOF while parsing a value";
    skip_space();
    if (pos_ >= text_.size()) {
        // Past the first element a comma or a bracket was due rather than a value, so the message
        // always names the list.
        return fail(error_ahead(first_.back() ? eof_before_element : "EOF while parsing a list"));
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
            return fail(error_ahead(eof_before_element));
        }
        if (text_[pos_] == ']') {
            return fail(error_ahead(exchange() ? "trailing comma" : "expected value"));
        }
    }
    first_.back() = false;
    return true;
}

// For "nulx" the exchange dialect stops at the x with "expected ident", while the others compare
// the whole word and report "expected value" at the n. The byte after the word is not looked at:
// in "nullx" the x is left to fail as the next token.
Status JsonCursor::literal(std::string_view word) {
    if (!exchange()) {
        if (text_.substr(pos_, word.size()) != word) {
            return fail(error_ahead("expected value"));
        }
        pos_ += word.size();
        return {};
    }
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
    // Anything that does not start with t comes here, including the end of the text, and literal
    // makes the error.
    if (auto ok = literal("false"); !ok) {
        return tl::unexpected(std::move(ok).error());
    }
    return false;
}

Result<std::uint32_t> JsonCursor::hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) {
            return fail(error_ahead("EOF while parsing a string"));
        }
        const int digit = hex_digit_value(text_[pos_]);
        if (digit < 0) {
            return fail(error_ahead("invalid escape"));
        }
        // Four digits fill at most 16 bits, so this cannot overflow. "00e9" goes 0, 0, 14, 14 * 16
        // + 9 = 233.
        value = value * 16 + static_cast<std::uint32_t>(digit);
        ++pos_;
    }
    return value;
}

// After the backslash.
Status JsonCursor::escape(std::string& out) {
    if (pos_ >= text_.size()) {
        return fail(error_ahead("EOF while parsing a string"));
    }
    const char escape = text_[pos_++];
    switch (escape) {
        case '"':
        case '\\':
        case '/':
            out.push_back(escape);
            return {};
        case 'b':
            out.push_back('\b');
            return {};
        case 'f':
            out.push_back('\f');
            return {};
        case 'n':
            out.push_back('\n');
            return {};
        case 'r':
            out.push_back('\r');
            return {};
        case 't':
            out.push_back('\t');
            return {};
        case 'u':
            break;
        default:
            return fail(error_after_read("invalid escape"));
    }
    auto unit = hex4();
    if (!unit) {
        return tl::unexpected(std::move(unit).error());
    }
    std::uint32_t cp = *unit;
    // Subtracting the base restores the single raw byte, so a string read in this dialect need not
    // be well-formed UTF-8.
    if (dialect_ == JsonDialect::OwnFilesWithBytes && cp >= kByteEscapeBase + 0x80 &&
        cp <= kByteEscapeBase + 0xFF) {
        // A byte outside well-formed UTF-8, as the JSON writer escapes it.
        out.push_back(static_cast<char>(cp - kByteEscapeBase));
        return {};
    }
    // The second half of a surrogate pair cannot come first.
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return fail(error_after_read(exchange() ? "lone leading surrogate in hex escape"
                                                : "lone trailing surrogate in hex escape"));
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (text_.substr(pos_, 2) != "\\u") {
            return fail(error_after_read(exchange() ? "unexpected end of hex escape"
                                                    : "lone leading surrogate in hex escape"));
        }
        pos_ += 2;
        auto low = hex4();
        if (!low) {
            return tl::unexpected(std::move(low).error());
        }
        if (*low < 0xDC00 || *low > 0xDFFF) {
            return fail(error_after_read("lone leading surrogate in hex escape"));
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
}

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
        // Only raw control characters are refused; written as escapes they are accepted.
        if (byte < 0x20) {
            return fail(
                error_ahead("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (byte >= 0x80) {
            const auto sequence = utf8_sequence_at(text_, pos_);
            if (!sequence.valid) {
                return fail(error_ahead("invalid UTF-8 in string"));
            }
            // The whole sequence is copied at once, so the loop does not resume in the middle of a
            // character.
            out.append(text_.substr(pos_, sequence.length));
            pos_ += sequence.length;
            continue;
        }
        // Steps past the backslash as well, because escape starts at the character behind it.
        ++pos_;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (auto ok = escape(out); !ok) {
            return tl::unexpected(std::move(ok).error());
        }
    }
}

// Checks the spelling and hands back the text without converting it, so a number too large for any
// type still passes here and the range is the caller's concern. "-12.5e+3" comes back whole, with
// negative set and integer cleared.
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
    // Where digits must follow: after the decimal point or the exponent's letter.
    auto missing_digits = [&] {
        if (pos_ >= text_.size() && !exchange()) {
            return fail(error_ahead("EOF while parsing a number"));
        }
        return fail(error_ahead("invalid number"));
    };
    if (pos_ >= text_.size()) {
        return fail(
            error_ahead(exchange() ? "EOF while parsing a value" : "EOF while parsing a number"));
    }
    if (text_[pos_] == '0') {
        ++pos_;
        // In the other dialects "01" reads as 0, and the 1 stays unread, to fail where a comma, a
        // bracket or the end is expected.
        if (exchange() && pos_ < text_.size() && is_digit(text_[pos_])) {
            return fail(error_ahead("invalid number"));
        }
    } else if (digits() == 0) {
        // Also reached for a minus sign with no digit behind it, as in "-x".
        return fail(error_ahead("invalid number"));
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        number.integer = false;
        ++pos_;
        if (digits() == 0) {
            return missing_digits();
        }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        number.integer = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            ++pos_;
        }
        if (digits() == 0) {
            return missing_digits();
        }
    }
    number.text = text_.substr(start, pos_ - start);
    return number;
}
// Walks nested containers with its own stack instead of recursion, so deep input does not use up
// the call stack; enter still applies the depth limit. For {"a":[1]} the stack goes {object},
// {object, array}, {object}, {}, and the loop ends. The skipped text is checked as strictly as
// text that is read.
Status JsonCursor::skip_value() {
    // Per container entered here, innermost last: whether it is an object.
    std::vector<bool> objects;
    do {
        if (!objects.empty()) {
            // Within the innermost container: its next member or element, or its end.
            if (objects.back()) {
                auto key = next_key();
                if (!key) {
                    return tl::unexpected(std::move(key).error());
                }
                if (!*key) {
                    objects.pop_back();
                    // In a do-while loop, continue goes to the condition. When the outermost
                    // container has just closed, the loop ends here instead of looking for another
                    // value.
                    continue;
                }
            } else {
                auto more = next_element();
                if (!more) {
                    return tl::unexpected(std::move(more).error());
                }
                if (!*more) {
                    objects.pop_back();
                    continue;
                }
            }
        }
        auto kind = peek_value();
        if (!kind) {
            return tl::unexpected(std::move(kind).error());
        }
        // The reads return different types, so map drops their values to leave one Status to check
        // below.
        Status read;
        switch (*kind) {
            case JsonKind::Null:
                read = read_null();
                break;
            case JsonKind::Boolean:
                read = read_bool().map([](bool) {});
                break;
            case JsonKind::Number:
                read = read_number().map([](const JsonNumber&) {});
                break;
            case JsonKind::String:
                read = read_string().map([](const std::string&) {});
                break;
            case JsonKind::Array:
                read = begin_array();
                // Pushed before the result is known, which does no harm: a failed begin_array
                // returns below and the stack is discarded.
                objects.push_back(false);
                break;
            case JsonKind::Object:
                read = begin_object();
                objects.push_back(true);
                break;
        }
        if (!read) {
            return read;
        }
    } while (!objects.empty());
    return {};
}

// Consumes the value it describes. Malformed input gives the read error instead of a description.
Result<std::string> JsonCursor::describe_value() {
    auto kind = peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    bool boolean = false;
    std::string text;
    switch (*kind) {
        case JsonKind::Boolean: {
            auto value = read_bool();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            boolean = *value;
            break;
        }
        case JsonKind::Number: {
            auto value = read_number();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            text = value->text;
            break;
        }
        case JsonKind::String: {
            auto value = read_string();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            text = std::move(*value);
            break;
        }
        case JsonKind::Null:
        case JsonKind::Array:
        case JsonKind::Object:
            // A container is described by its kind alone, but is still walked to its end so that
            // the cursor stands behind it.
            if (auto ok = skip_value(); !ok) {
                return tl::unexpected(std::move(ok).error());
            }
            break;
    }
    return describe_json_value(*kind, boolean, text);
}

}  // namespace tsl
