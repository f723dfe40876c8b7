/*
 * Converts between three forms of JSON: text read through a JsonCursor, the JsonNode tree, and
 * nlohmann values. For text, read_node recurses once per container level; parse_strict_json and
 * read_json_value share it and differ in the level budget they pass and in whether anything may
 * follow the value. For a parsed value, json_node_from measures the depth first and only then lets
 * the recursive node_from loose on it. Errors from the cursor are handed up unchanged, and nothing
 * is kept between calls.
 */
#include "common/strict_json.h"

#include "common/text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tsl {
namespace {

// One value and everything inside it, down to `levels` levels (the value itself being the
// first); a container below them is consumed, read as null and noted in `too_deep`. The cursor
// bounds the depth as well.
Status read_node(JsonCursor& in, JsonNode& node, std::size_t levels, bool& too_deep) {
    auto kind = in.peek_value();
    if (!kind) {
        return tl::unexpected(std::move(kind).error());
    }
    // Taken before the value is read, because reading moves the cursor past its start.
    node.at = in.position_ahead();
    // Scalars are kept even with no levels left. With a budget of 1, [1,[2]] keeps the outer array
    // and the 1, while [2] arrives here with levels 0 and stays a Null node that has its position.
    // It must still be consumed, or the enclosing read would go on from the middle of it.
    if ((*kind == JsonKind::Array || *kind == JsonKind::Object) && levels == 0) {
        too_deep = true;
        return in.skip_value();
    }
    node.kind = *kind;
    switch (*kind) {
        case JsonKind::Null:
            return in.read_null();
        case JsonKind::Boolean: {
            auto value = in.read_bool();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            node.boolean = *value;
            return {};
        }
        case JsonKind::Number: {
            auto value = in.read_number();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            node.text = value->text;
            return {};
        }
        case JsonKind::String: {
            auto value = in.read_string();
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            node.text = std::move(*value);
            return {};
        }
        case JsonKind::Array:
            // The element is appended first and then filled in place. The reference stays good
            // because the nested read only grows vectors inside that element, never node.items
            // itself. levels - 1 cannot wrap, since a container with levels 0 has returned above.
            return in.read_array(
                [&] { return read_node(in, node.items.emplace_back(), levels - 1, too_deep); });
        case JsonKind::Object:
            return in.read_object([&](std::string key) {
                JsonMember& member = node.members.emplace_back();
                member.key = std::move(key);
                member.key_at = in.key_position();
                return read_node(in, member.value, levels - 1, too_deep);
            });
    }
    return {};
}

// Only called once the depth is known to be within the bound.
JsonNode node_from(const nlohmann::json& value) {
    JsonNode node;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            node.kind = JsonNode::Kind::Null;
            break;
        case nlohmann::json::value_t::boolean:
            node.kind = JsonNode::Kind::Boolean;
            node.boolean = value.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            node.kind = JsonNode::Kind::Number;
            // The text is nlohmann's spelling, not the one first written: 1e2, held as a double,
            // becomes 100.0.
            node.text = value.dump();
            break;
        case nlohmann::json::value_t::string:
            node.kind = JsonNode::Kind::String;
            node.text = value.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            node.kind = JsonNode::Kind::Array;
            for (const auto& item : value) {
                node.items.push_back(node_from(item));
            }
            break;
        case nlohmann::json::value_t::object:
            node.kind = JsonNode::Kind::Object;
            for (const auto& [key, item] : value.items()) {
                // Members come in the iteration order of the nlohmann object, which need not be
                // the order written. The empty braces leave key_at at its default.
                node.members.push_back(JsonMember{key, {}, node_from(item)});
            }
            break;
        case nlohmann::json::value_t::binary:
            // Only built in code, never parsed from text: nothing a command can send.
            node.kind = JsonNode::Kind::Null;
            break;
    }
    return node;
}

}  // namespace

std::string describe_json_value(const JsonNode& node) {
    return describe_json_value(node.kind, node.boolean, node.text);
}

Error json_type_error(const JsonNode& node, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}{}", describe_json_value(node), expected,
                             position_suffix(node.at)));
}

Result<JsonNode> parse_strict_json(std::string_view text, JsonDialect dialect) {
    JsonCursor in(text, dialect);
    JsonNode root;
    // The cursor's own bound is the tighter one.
    bool too_deep = false;
    if (auto ok = read_node(in, root, kJsonUnboundedDepth, too_deep); !ok) {
        return tl::unexpected(std::move(ok).error());
    }
    // Without this check, text such as "{} x" would be accepted as "{}".
    if (auto ok = in.expect_end(); !ok) {
        return tl::unexpected(std::move(ok).error());
    }
    return root;
}

// Does not look at what follows the value, so the caller can go on reading from the same cursor.
// Success alone does not mean the tree is complete: nested_too_deeply has to be checked too,
// because a skipped container looks just like a real null.
Result<JsonValueRead> read_json_value(JsonCursor& in, std::size_t max_levels) {
    JsonValueRead read;
    if (auto ok = read_node(in, read.value, max_levels, read.nested_too_deeply); !ok) {
        return tl::unexpected(std::move(ok).error());
    }
    return read;
}

bool holds_bytes_outside_utf8(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::String:
            return !is_valid_utf8(node.text);
        case JsonNode::Kind::Array:
            return std::any_of(node.items.begin(), node.items.end(),
                               [](const JsonNode& item) { return holds_bytes_outside_utf8(item); });
        case JsonNode::Kind::Object:
            return std::any_of(
                node.members.begin(), node.members.end(), [](const JsonMember& member) {
                    return !is_valid_utf8(member.key) || holds_bytes_outside_utf8(member.value);
                });
        default:
            return false;
    }
}

nlohmann::json json_value_from(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::Null:
            return nullptr;
        case JsonNode::Kind::Boolean:
            return node.boolean;
        case JsonNode::Kind::Number:
            // Parsing the text again lets nlohmann choose the type: 7 becomes an unsigned integer,
            // -7 a signed one and 7.0 a double.
            return nlohmann::json::parse(node.text);
        case JsonNode::Kind::String:
            return node.text;
        case JsonNode::Kind::Array: {
            // Made an array explicitly: a default-constructed json is null, so an empty array
            // would otherwise turn into null. The object below is started the same way.
            nlohmann::json items = nlohmann::json::array();
            for (const auto& item : node.items) {
                items.push_back(json_value_from(item));
            }
            return items;
        }
        case JsonNode::Kind::Object: {
            nlohmann::json members = nlohmann::json::object();
            for (const auto& member : node.members) {
                // operator[] finds an existing key again, so {"a":1,"a":2} ends with a as 2.
                members[member.key] = json_value_from(member.value);
            }
            return members;
        }
    }
    return nullptr;
}

bool json_nests_deeper_than(const nlohmann::json& value, std::size_t limit) {
    if (!value.is_structured()) {
        return false;
    }
    if (limit == 0) {
        return true;
    }
    // One entry per open level: where the walk stands among that level's values.
    using Cursor = nlohmann::json::const_iterator;
    std::vector<std::pair<Cursor, Cursor>> open;
    open.emplace_back(value.cbegin(), value.cend());
    while (!open.empty()) {
        // A reference into the stack, so that advancing `next` records the progress of this level.
        // It has to be advanced before the emplace_back below, which may move the stack's entries
        // and leave the reference dangling; `child` refers to the JSON value itself and is not
        // affected.
        auto& [next, end] = open.back();
        if (next == end) {
            open.pop_back();
            continue;
        }
        const nlohmann::json& child = *next;
        ++next;
        if (child.is_structured()) {
            // open.size() is the level being walked, so the child would sit one level lower. With
            // limit 2, [[[]]] opens the outer array (size 1), then the middle one (size 2), and
            // the innermost makes this true.
            if (open.size() >= limit) {
                return true;
            }
            open.emplace_back(child.cbegin(), child.cend());
        }
    }
    return false;
}

Result<JsonNode> json_node_from(const nlohmann::json& value) {
    // Has to come before node_from, whose recursion uses one call per level and has no bound of
    // its own.
    if (json_nests_deeper_than(value, kStrictJsonMaxDepth)) {
        return fail(std::string(kJsonRecursionLimitExceeded));
    }
    return node_from(value);
}

}  // namespace tsl
