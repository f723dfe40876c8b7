#pragma once
// Reading plain values out of parsed JSON with messages that say what was expected and what
// arrived. Shared by the command argument readers and the record readers. Pure functions.
#include "common/text_result.h"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tsl::app {

/// How a received value is named in messages: "null", "the boolean true", "the number -1",
/// "the string \"12\"", "an array", "an object".
std::string describe_json(const nlohmann::json& value);

/// "expected {expected}, got {describe_json(value)}".
std::string unexpected_json(std::string_view expected, const nlohmann::json& value);

/// "the arguments of {command} nest deeper than 128 levels" (the argument object being level 1):
/// such a call is refused before anything reads or copies its arguments.
std::string arguments_nested_too_deeply(std::string_view command);

TextResult<std::string> read_json_string(const nlohmann::json& value);
TextResult<bool> read_json_bool(const nlohmann::json& value);
/// Only non-negative integers without a fraction or exponent part that fit 64 bits.
TextResult<std::uint64_t> read_json_u64(const nlohmann::json& value);

}  // namespace tsl::app
