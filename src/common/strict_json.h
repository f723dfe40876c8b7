#pragma once
// The JSON tree of files this program keeps, read with the JSON reader (common/json_cursor.h):
// it keeps every object member in order (duplicates included, so the record readers decide what a
// repeated key means) and where each value starts, so messages can name the line and column. Pure
// functions, thread-compatible values.
#include "common/error.h"
#include "common/json_cursor.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsl {

struct JsonMember;

struct JsonNode {
    using Kind = JsonKind;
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

/// Nesting deeper than this is refused: the reader's bound.
inline constexpr std::size_t kStrictJsonMaxDepth = kJsonMaxDepth;

/// Parses one JSON value followed only by white space, under the rules of `dialect` (OwnFiles or
/// OwnFilesWithBytes). Fails with a message that ends " at line L column C".
Result<JsonNode> parse_strict_json(std::string_view text,
                                   JsonDialect dialect = JsonDialect::OwnFiles);

/// One value read at the cursor, kept down to a number of levels.
struct JsonValueRead {
    JsonNode value;
    /// Whether a container below the levels kept was consumed and read as null instead.
    bool nested_too_deeply = false;
};

/// Reads one value at the cursor as parse_strict_json does, keeping `max_levels` levels (the
/// value itself, when it is a container, being level 1). A container below them is consumed
/// without being kept, so a cursor without a depth bound (kJsonUnboundedDepth) reads any depth.
Result<JsonValueRead> read_json_value(JsonCursor& in, std::size_t max_levels);

/// Whether a string or a key anywhere in `node` holds bytes outside well-formed UTF-8 (read from
/// byte escapes under JsonDialect::OwnFilesWithBytes).
bool holds_bytes_outside_utf8(const JsonNode& node);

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

/// A value as the record readers' messages name it (describe_json_value of common/json_cursor.h).
std::string describe_json_value(const JsonNode& node);

/// "invalid type: <the value described>, expected <expected>" and the value's position.
Error json_type_error(const JsonNode& node, std::string_view expected);

}  // namespace tsl
