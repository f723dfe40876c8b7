/*
 * Turns parsed JSON values into plain C++ values without coercion: the string "12" is not accepted
 * as a number, nor 1 as a boolean. Each reader tests the stored type and returns either the value
 * or an error text from unexpected_json, which names the offending value through describe_json.
 * Received strings and command names go through short_prefix before they enter a message.
 */
#include "app/wire/json_reading.h"

#include "common/strict_json.h"
#include "common/text_result.h"
#include "common/text_prefix.h"

#include <fmt/format.h>

namespace tsl::app {

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "the boolean true" : "the boolean false";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return fmt::format("the number {}", value.dump());
        // Dumping the text as a JSON value adds the quotes and escapes control characters. The
        // replace handler matters because the library's default one throws on invalid UTF-8, which
        // would turn an error message into an exception.
        case nlohmann::json::value_t::string:
            // A string may carry bytes outside UTF-8 (a file name): they show replaced.
            return fmt::format("the string {}",
                               nlohmann::json(short_prefix(value.get_ref<const std::string&>()))
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::object:
            return "an object";
        // Neither has a JSON text form: binary is an extension of the library and discarded marks
        // a failed parse.
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            break;
    }
    return "a value that is not JSON";
}

std::string unexpected_json(std::string_view expected, const nlohmann::json& value) {
    return fmt::format("expected {}, got {}", expected, describe_json(value));
}

std::string arguments_nested_too_deeply(std::string_view command) {
    return fmt::format("the arguments of {} nest deeper than {} levels", short_prefix(command),
                       kStrictJsonMaxDepth);
}

TextResult<std::string> read_json_string(const nlohmann::json& value) {
    // The test comes before get, which throws on a type mismatch instead of returning an error.
    if (!value.is_string()) {
        return tl::unexpected(unexpected_json("a string", value));
    }
    return value.get<std::string>();
}

TextResult<bool> read_json_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) {
        return tl::unexpected(unexpected_json("a boolean", value));
    }
    return value.get<bool>();
}

TextResult<std::uint64_t> read_json_u64(const nlohmann::json& value) {
    // The parser stores non-negative integers as unsigned; negative ones, fractions and numbers
    // beyond 64 bits arrive as other number types.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    // Catches non-negative values that code built from a signed integer, which the library does
    // not store as unsigned. The sign is tested before the cast, since -1 would become
    // 18446744073709551615.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return tl::unexpected(unexpected_json("an unsigned 64-bit integer", value));
}

}  // namespace tsl::app
