/*
 * Builds a JSON document by appending to one string as the values arrive, with no tree in between.
 * Each key and value first goes through before_value, which works out from has_elements_ and
 * after_key_ whether a comma or a fresh indented line is due; then its own text follows. Opening a
 * container pushes an entry on has_elements_ and closing pops it, so the caller must pair begin
 * with end and, inside an object, write a key before each value.
 */
#include "common/json_writer.h"

#include "common/quoted_text.h"
#include "common/text.h"

#include <fmt/format.h>

#include <cmath>

namespace tsl {
namespace {

// fmt's shortest representation, reshaped the way JSON payloads write numbers: an integral value
// keeps a ".0", and exponents lose their padding ("1e-07" -> "1e-7", "1e+20" -> "1e20").
std::string shape_number(std::string text) {
    const auto e = text.find('e');
    // Without an exponent only a bare integer changes: "3" becomes "3.0" and "-0" becomes "-0.0",
    // while "1.5" stays.
    if (e == std::string::npos) {
        if (text.find('.') == std::string::npos) {
            text += ".0";
        }
        return text;
    }
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        negative = exponent[0] == '-';
        exponent.erase(0, 1);
    }
    // Stops at the last digit, so the exponent is never left empty.
    while (exponent.size() > 1 && exponent[0] == '0') {
        exponent.erase(0, 1);
    }
    return mantissa + "e" + (negative ? "-" : "") + exponent;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    append_quoted(out, text, QuoteStyle::Json);
}

std::string json_f32_text(float value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    // Formatted as a float, not widened: 0.1f gives "0.1", where the same value as a double would
    // give "0.10000000149011612".
    return shape_number(fmt::format("{}", value));
}

std::string json_f64_text(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    return shape_number(fmt::format("{}", value));
}

void JsonWriter::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
    // The key already placed the comma and indent for this pair, so its value follows directly.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_elements_.empty()) {
        return;
    }
    // In {"a":1,"b":2} the key a finds false here and sets it to true, so the comma is written
    // when b arrives.
    if (has_elements_.back()) {
        out_.push_back(',');
    }
    has_elements_.back() = true;
    if (layout_ == Layout::Pretty) {
        newline_indent(has_elements_.size());
    }
}

JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& text) {
    return text ? string(*text) : null();
}

JsonWriter& JsonWriter::begin_object() {
    // Must run before the push, so that the comma and the element mark go to the enclosing
    // container and not to the new one.
    before_value();
    out_.push_back('{');
    has_elements_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    const bool had = has_elements_.back();
    has_elements_.pop_back();
    // The entry is already popped, so the bracket lines up with the line that opened it; an empty
    // container stays "{}".
    if (had && layout_ == Layout::Pretty) {
        newline_indent(has_elements_.size());
    }
    out_.push_back('}');
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    has_elements_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    const bool had = has_elements_.back();
    has_elements_.pop_back();
    if (had && layout_ == Layout::Pretty) {
        newline_indent(has_elements_.size());
    }
    out_.push_back(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    wrote_byte_escapes_ = wrote_byte_escapes_ || !is_valid_utf8(name);
    append_json_string(out_, name);
    out_ += layout_ == Layout::Pretty ? ": " : ":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    before_value();
    wrote_byte_escapes_ = wrote_byte_escapes_ || !is_valid_utf8(text);
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::u64(std::uint64_t value) {
    before_value();
    out_ += fmt::format("{}", value);
    return *this;
}

JsonWriter& JsonWriter::i64(std::int64_t value) {
    before_value();
    out_ += fmt::format("{}", value);
    return *this;
}

JsonWriter& JsonWriter::f32(float value) {
    before_value();
    out_ += json_f32_text(value);
    return *this;
}

JsonWriter& JsonWriter::f64(double value) {
    before_value();
    out_ += json_f64_text(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

// The text goes in unchanged: it is not re-indented in the pretty layout, and wrote_byte_escapes
// does not take account of it.
JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

}  // namespace tsl
