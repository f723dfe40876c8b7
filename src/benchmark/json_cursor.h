#pragma once
// A pull reader over one JSON document for the benchmark's files: the record readers walk the
// text token by token, so they see every key in order (repeats included), numbers exactly as
// written, and can stop with the line and column where reading stopped. Not thread-safe: one
// cursor per document.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::benchmark {

/// The kind of the next value, known from its first character.
enum class JsonKind { Null, Boolean, Number, String, Array, Object };

/// A number token as written, and whether it is an integer (no fraction, no exponent).
struct JsonNumber {
    std::string_view text;
    bool integer = false;
    bool negative = false;
};

/// Containers nested deeper than this are refused, so a hostile file cannot exhaust the stack.
inline constexpr std::size_t kJsonMaxDepth = 128;

class JsonCursor {
public:
    explicit JsonCursor(std::string_view text) : text_(text) {}

    /// Skips white space and names the next value; fails at the end of the text or on a
    /// character that starts no value.
    Result<JsonKind> peek_value();
    /// Only white space may follow the document.
    Status expect_end();

    /// Consumes "{"; next_key then yields each key (with its ":" consumed) until the closing "}".
    Status begin_object();
    Result<std::optional<std::string>> next_key();
    /// Consumes "["; next_element then tells whether another element follows, consuming "]" at
    /// the end.
    Status begin_array();
    Result<bool> next_element();

    Status read_null();
    Result<bool> read_bool();
    Result<std::string> read_string();
    Result<JsonNumber> read_number();
    /// Consumes one whole value of any kind.
    Status skip_value();

    /// Consumes the next value and describes it for an "invalid type" text: "null", "boolean
    /// `true`", "integer `12`", "floating point `1.5`", "string \"x\"", "sequence" or "map".
    Result<std::string> describe_value();

    /// The error "{what} at line L column C" at the last character read.
    Error error_here(std::string_view what) const;
    /// The same at the closing quotation mark of the key that next_key returned last.
    Error error_at_key(std::string_view what) const;
    /// The same at the next character not yet read (or the end of the text).
    Error error_ahead(std::string_view what) const;

private:
    void skip_space();
    Error error_at(std::size_t offset, std::string_view what) const;
    Status enter();
    Status literal(std::string_view word);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t key_end_ = 0;
    // Per open container: whether the next element or key is its first.
    std::vector<bool> first_;
};

}  // namespace tsl::benchmark
