#include "common/strict_json.h"

#include "common/quoted_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tsl {
namespace {

bool is_continuation_byte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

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

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<JsonNode> document() {
        skip_space();
        JsonNode root;
        if (auto parsed = value(root, 0); !parsed) {
            return tl::unexpected(std::move(parsed).error());
        }
        skip_space();
        if (!at_end()) {
            return fail_here("trailing characters");
        }
        return root;
    }

private:
    bool at_end() const { return i_ >= text_.size(); }
    char peek() const { return text_[i_]; }
    JsonPosition here() const { return {line_, column_}; }

    void advance() {
        const auto byte = static_cast<unsigned char>(text_[i_]);
        ++i_;
        if (byte == '\n') {
            ++line_;
            column_ = 1;
        } else if (!is_continuation_byte(byte)) {
            ++column_;
        }
    }

    tl::unexpected<Error> fail_here(std::string_view what) const {
        return fail(fmt::format("{}{}", what, position_suffix(here())));
    }
    tl::unexpected<Error> fail_eof(std::string_view what) const {
        return fail(fmt::format("EOF while parsing {}{}", what, position_suffix(here())));
    }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            advance();
        }
    }

    bool consume_word(std::string_view word) {
        if (text_.substr(i_, word.size()) != word) {
            return false;
        }
        for (std::size_t k = 0; k < word.size(); ++k) {
            advance();
        }
        return true;
    }

    Status value(JsonNode& node, std::size_t depth) {
        if (at_end()) {
            return fail_eof("a value");
        }
        node.at = here();
        switch (peek()) {
            case 'n':
                if (consume_word("null")) {
                    node.kind = JsonNode::Kind::Null;
                    return {};
                }
                break;
            case 't':
                if (consume_word("true")) {
                    node.kind = JsonNode::Kind::Boolean;
                    node.boolean = true;
                    return {};
                }
                break;
            case 'f':
                if (consume_word("false")) {
                    node.kind = JsonNode::Kind::Boolean;
                    node.boolean = false;
                    return {};
                }
                break;
            case '"':
                node.kind = JsonNode::Kind::String;
                return string(node.text);
            case '[':
                return array(node, depth + 1);
            case '{':
                return object(node, depth + 1);
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    node.kind = JsonNode::Kind::Number;
                    return number(node.text);
                }
                break;
        }
        return fail_here("expected value");
    }

    Status number(std::string& out) {
        const std::size_t begin = i_;
        const auto digits = [this] {
            std::size_t count = 0;
            while (!at_end() && peek() >= '0' && peek() <= '9') {
                advance();
                ++count;
            }
            return count;
        };
        if (peek() == '-') {
            advance();
        }
        if (at_end()) {
            return fail_eof("a number");
        }
        if (peek() == '0') {
            advance();
        } else if (digits() == 0) {
            return fail_here("invalid number");
        }
        if (!at_end() && peek() == '.') {
            advance();
            if (digits() == 0) {
                return at_end() ? fail_eof("a number") : fail_here("invalid number");
            }
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                advance();
            }
            if (digits() == 0) {
                return at_end() ? fail_eof("a number") : fail_here("invalid number");
            }
        }
        out.assign(text_.substr(begin, i_ - begin));
        return {};
    }

    Result<std::uint32_t> hex4() {
        std::uint32_t code = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) {
                return fail_eof("a string");
            }
            const char c = peek();
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return fail_here("invalid escape");
            }
            code = code * 16 + digit;
            advance();
        }
        return code;
    }

    Status escape(std::string& out) {
        if (at_end()) {
            return fail_eof("a string");
        }
        const char c = peek();
        advance();
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out.push_back(c);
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
                return fail_here("invalid escape");
        }
        auto first = hex4();
        if (!first) {
            return tl::unexpected(std::move(first).error());
        }
        std::uint32_t cp = *first;
        if (cp >= kByteEscapeBase + 0x80 && cp <= kByteEscapeBase + 0xFF) {
            // A byte outside well-formed UTF-8, as the JSON writer escapes it.
            out.push_back(static_cast<char>(cp - kByteEscapeBase));
            return {};
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail_here("lone trailing surrogate in hex escape");
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!consume_word("\\u")) {
                return fail_here("lone leading surrogate in hex escape");
            }
            auto second = hex4();
            if (!second) {
                return tl::unexpected(std::move(second).error());
            }
            if (*second < 0xDC00 || *second > 0xDFFF) {
                return fail_here("lone leading surrogate in hex escape");
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, cp);
        return {};
    }

    Status string(std::string& out) {
        advance();  // the opening quotation mark
        while (true) {
            if (at_end()) {
                return fail_eof("a string");
            }
            const auto byte = static_cast<unsigned char>(peek());
            if (byte == '"') {
                advance();
                return {};
            }
            if (byte < 0x20) {
                return fail_here(
                    "control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (byte == '\\') {
                advance();
                if (auto escaped = escape(out); !escaped) {
                    return escaped;
                }
                continue;
            }
            out.push_back(static_cast<char>(byte));
            advance();
        }
    }

    Status array(JsonNode& node, std::size_t depth) {
        if (depth > kStrictJsonMaxDepth) {
            return fail_here(kJsonRecursionLimitExceeded);
        }
        node.kind = JsonNode::Kind::Array;
        advance();
        skip_space();
        if (!at_end() && peek() == ']') {
            advance();
            return {};
        }
        while (true) {
            skip_space();
            JsonNode& item = node.items.emplace_back();
            if (auto parsed = value(item, depth); !parsed) {
                return parsed;
            }
            skip_space();
            if (at_end()) {
                return fail_eof("a list");
            }
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == ']') {
                advance();
                return {};
            }
            return fail_here("expected `,` or `]`");
        }
    }

    Status object(JsonNode& node, std::size_t depth) {
        if (depth > kStrictJsonMaxDepth) {
            return fail_here(kJsonRecursionLimitExceeded);
        }
        node.kind = JsonNode::Kind::Object;
        advance();
        skip_space();
        if (!at_end() && peek() == '}') {
            advance();
            return {};
        }
        while (true) {
            skip_space();
            if (at_end()) {
                return fail_eof("an object");
            }
            if (peek() != '"') {
                return fail_here("key must be a string");
            }
            JsonMember& member = node.members.emplace_back();
            member.key_at = here();
            if (auto key = string(member.key); !key) {
                return key;
            }
            skip_space();
            if (at_end()) {
                return fail_eof("an object");
            }
            if (peek() != ':') {
                return fail_here("expected `:`");
            }
            advance();
            skip_space();
            if (auto parsed = value(member.value, depth); !parsed) {
                return parsed;
            }
            skip_space();
            if (at_end()) {
                return fail_eof("an object");
            }
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == '}') {
                advance();
                return {};
            }
            return fail_here("expected `,` or `}`");
        }
    }

    std::string_view text_;
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 1;
};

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

std::string position_suffix(JsonPosition at) {
    if (at.line == 0) {
        return {};
    }
    return fmt::format(" at line {} column {}", at.line, at.column);
}

std::string describe_json_value(const JsonNode& node) {
    using Kind = JsonNode::Kind;
    switch (node.kind) {
        case Kind::Null:
            return "null";
        case Kind::Boolean:
            return fmt::format("boolean `{}`", node.boolean);
        case Kind::Number:
            return fmt::format(
                "{} `{}`",
                node.text.find_first_of(".eE") == std::string::npos ? "integer" : "floating point",
                node.text);
        case Kind::String:
            return fmt::format("string \"{}\"", node.text);
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return "value";
}

Error json_type_error(const JsonNode& node, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}{}", describe_json_value(node), expected,
                             position_suffix(node.at)));
}

Result<JsonNode> parse_strict_json(std::string_view text) {
    return Parser(text).document();
}

nlohmann::json json_value_from(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::Null:
            return nullptr;
        case JsonNode::Kind::Boolean:
            return node.boolean;
        case JsonNode::Kind::Number:
            return nlohmann::json::parse(node.text);
        case JsonNode::Kind::String:
            return node.text;
        case JsonNode::Kind::Array: {
            nlohmann::json items = nlohmann::json::array();
            for (const auto& item : node.items) {
                items.push_back(json_value_from(item));
            }
            return items;
        }
        case JsonNode::Kind::Object: {
            nlohmann::json members = nlohmann::json::object();
            for (const auto& member : node.members) {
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
        auto& [next, end] = open.back();
        if (next == end) {
            open.pop_back();
            continue;
        }
        const nlohmann::json& child = *next;
        ++next;
        if (child.is_structured()) {
            if (open.size() >= limit) {
                return true;
            }
            open.emplace_back(child.cbegin(), child.cend());
        }
    }
    return false;
}

Result<JsonNode> json_node_from(const nlohmann::json& value) {
    if (json_nests_deeper_than(value, kStrictJsonMaxDepth)) {
        return fail(std::string(kJsonRecursionLimitExceeded));
    }
    return node_from(value);
}

}  // namespace tsl
