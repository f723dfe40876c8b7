#pragma once
// A strict JSON reader for files this program keeps: it keeps every object member in order
// (duplicates included, so the record readers decide what a repeated key means) and where each
// value starts, so messages can name the line and column. Pure functions, thread-compatible
// values.
#include "common/error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsl {

/// 1-based line and column (in characters) of a value in the text; 0 when the value did not
/// come from text.
struct JsonPosition {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

struct JsonMember;

struct JsonNode {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    /// The decoded text of a string, or a number exactly as written.
    std::string text;
    std::vector<JsonNode> items;
    /// In the order written, repeated keys kept.
    std::vector<JsonMember> members;
    JsonPosition at;
};

struct JsonMember {
    std::string key;
    JsonPosition key_at;
    JsonNode value;
};

/// Nesting deeper than this is refused, so hostile files cannot exhaust the stack. An outermost
/// array or object is level 1.
inline constexpr std::size_t kStrictJsonMaxDepth = 128;

/// What every reader here says of a value nested deeper than kStrictJsonMaxDepth.
inline constexpr std::string_view kJsonRecursionLimitExceeded = "recursion limit exceeded";

/// Parses one JSON value followed only by white space. The text must be valid UTF-8. A lone
/// escape \udc80..\udcff in a string is the byte 0x80..0xFF (the JSON writer's escape for bytes
/// outside well-formed UTF-8, common/quoted_text.h); any other lone surrogate is refused. Fails
/// with a message that ends " at line L column C".
Result<JsonNode> parse_strict_json(std::string_view text);

/// The same tree for a value that was already parsed (command arguments); positions unknown.
/// A value nested deeper than kStrictJsonMaxDepth fails with "recursion limit exceeded".
Result<JsonNode> json_node_from(const nlohmann::json& value);

/// Whether arrays and objects in `value` reach below level `limit` (the value itself, when it is
/// one, being level 1). Walks without recursion, so any parsed value can be measured; stops at
/// the first level past the limit.
bool json_nests_deeper_than(const nlohmann::json& value, std::size_t limit);

/// The parsed value of a tree (the inverse of `json_node_from`); of a repeated key the last
/// counts. A string keeps its bytes, also those outside UTF-8. Throws what nlohmann's number
/// parser throws for a number beyond a double.
nlohmann::json json_value_from(const JsonNode& node);

/// " at line L column C", or nothing when the position is unknown.
std::string position_suffix(JsonPosition at);

/// A value as the record readers' messages name it: "null", "boolean `true`", "integer `7`",
/// "floating point `1.5`", "string \"x\"", "sequence" or "map".
std::string describe_json_value(const JsonNode& node);

/// "invalid type: <the value described>, expected <expected>" and the value's position.
Error json_type_error(const JsonNode& node, std::string_view expected);

}  // namespace tsl
