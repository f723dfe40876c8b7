#pragma once
// The one JSON reader of this program: a pull reader over one document. Its users walk the text
// token by token, so they see every key in order (repeats included), numbers exactly as written,
// and can stop with the line and column where reading stopped; the tree reader
// (common/strict_json.h) is built on it. Not thread-safe: one cursor per document.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl {

/// The kind of the next value, known from its first character.
enum class JsonKind { Null, Boolean, Number, String, Array, Object };

/// 1-based line and column (in characters) of a place in the text; 0 when the value did not come
/// from text.
struct JsonPosition {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

/// " at line L column C", or nothing when the position is unknown.
std::string position_suffix(JsonPosition at);

/// A number token as written, and whether it is an integer (no fraction, no exponent).
struct JsonNumber {
    std::string_view text;
    bool integer = false;
    bool negative = false;
};

/// Containers nested deeper than this are refused, so a hostile file cannot exhaust the stack. An
/// outermost array or object is level 1.
inline constexpr std::size_t kJsonMaxDepth = 128;

/// What every reader here says of a value nested deeper than kJsonMaxDepth.
inline constexpr std::string_view kJsonRecursionLimitExceeded = "recursion limit exceeded";

/// The sets of rules the reader follows. All read the same JSON, except where a rule below says
/// otherwise, and the exchange formats word some of their messages differently. In every set the
/// text of a string must be well-formed UTF-8.
enum class JsonDialect {
    /// The files this program keeps whose texts are all UTF-8 (settings.json): every lone
    /// surrogate escape is refused.
    OwnFiles,
    /// The same rules for the texts that carry file or folder paths (the source list, the page's
    /// calls), whose names may hold any byte: a lone escape \udc80..\udcff in a string is the
    /// byte 0x80..0xFF (the JSON writer's escape for bytes outside well-formed UTF-8,
    /// common/quoted_text.h); any other lone surrogate is refused. Their readers refuse such
    /// bytes in every text that is not a path.
    OwnFilesWithBytes,
    /// The benchmark's exchange formats (run reports, reference manifests, external hypotheses),
    /// which list their reading texts: strings must be well-formed UTF-8, every lone surrogate is
    /// refused, a number may not start with a zero followed by a digit, and a comma before a
    /// closing bracket is a "trailing comma".
    Exchange,
};

/// A value as the record readers' messages name it: "null", "boolean `true`", "integer `7`",
/// "floating point `1.5`", "string \"x\"", "sequence" or "map". `text` is a string's decoded text
/// or a number as written; `boolean` the value of a boolean.
std::string describe_json_value(JsonKind kind, bool boolean, std::string_view text);

/// A depth bound that bounds nothing, for readers that bound the depth of what they keep
/// themselves.
inline constexpr std::size_t kJsonUnboundedDepth = static_cast<std::size_t>(-1);

class JsonCursor {
public:
    /// Containers nested deeper than `max_depth` levels are refused with
    /// kJsonRecursionLimitExceeded.
    JsonCursor(std::string_view text, JsonDialect dialect, std::size_t max_depth = kJsonMaxDepth)
        : text_(text), dialect_(dialect), max_depth_(max_depth) {}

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

    /// A whole array: `element()` reads each element; stops at the first failure.
    template <class ReadElement>
    Status read_array(ReadElement&& element);
    /// A whole object: `member(key)` reads each key's value; stops at the first failure.
    template <class ReadMember>
    Status read_object(ReadMember&& member);

    Status read_null();
    Result<bool> read_bool();
    Result<std::string> read_string();
    Result<JsonNumber> read_number();
    /// Consumes one whole value of any kind. Walks nested containers without recursion, so any
    /// depth the cursor allows costs no stack.
    Status skip_value();

    /// Consumes the next value and describes it as describe_json_value does.
    Result<std::string> describe_value();

    /// The error "{what} at line L column C" at the last character read.
    Error error_here(std::string_view what) const;
    /// The same at the closing quotation mark of the key that next_key returned last.
    Error error_at_key(std::string_view what) const;
    /// The same at the next character not yet read (or the end of the text).
    Error error_ahead(std::string_view what) const;

    /// Where the next character not yet read stands; the end of the text counts as one column
    /// past its last character.
    JsonPosition position_ahead() const;
    /// Where the opening quotation mark of the key that next_key returned last stands.
    JsonPosition key_position() const;

private:
    void skip_space();
    JsonPosition position_at(std::size_t offset) const;
    Error error_at(std::size_t offset, std::string_view what) const;
    Status enter();
    Status literal(std::string_view word);
    Status escape(std::string& out);
    Result<std::uint32_t> hex4();
    // Where an error found after reading `pos_ - 1` stands: that character in the exchange
    // formats, the next one in this program's files.
    Error error_after_read(std::string_view what) const;
    bool exchange() const { return dialect_ == JsonDialect::Exchange; }

    std::string_view text_;
    JsonDialect dialect_;
    std::size_t max_depth_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t key_start_ = 0;
    std::size_t key_end_ = 0;
    // Per open container: whether the next element or key is its first.
    std::vector<bool> first_;
    // The position of `counted_to_`, so that positions asked for in text order are counted once.
    mutable std::size_t counted_to_ = 0;
    mutable JsonPosition counted_{1, 1};
};

template <class ReadElement>
Status JsonCursor::read_array(ReadElement&& element) {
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
        if (auto ok = element(); !ok) {
            return ok;
        }
    }
}

template <class ReadMember>
Status JsonCursor::read_object(ReadMember&& member) {
    if (auto ok = begin_object(); !ok) {
        return ok;
    }
    while (true) {
        auto key = next_key();
        if (!key) {
            return tl::unexpected(std::move(key).error());
        }
        if (!*key) {
            return {};
        }
        if (auto ok = member(std::move(**key)); !ok) {
            return ok;
        }
    }
}

}  // namespace tsl
