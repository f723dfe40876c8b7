#pragma once
// Helpers for commands whose behaviour or argument reader is not built yet. The shape readers
// check only the JSON form the record can take, so the input rules (missing key, null, wrong
// type) already hold; replace each with the record's own reader when it exists. Pure functions.
#include "app/dispatch/command_call.h"
#include "app/wire/json_reading.h"
#include "common/text_result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tsl::app {

/// A record argument: an object or an array form; anything else fails naming `record`.
inline auto record_shape(std::string_view record) {
    return [record](const nlohmann::json& value) -> TextResult<nlohmann::json> {
        if (!value.is_object() && !value.is_array()) {
            return tl::unexpected(unexpected_json(record, value));
        }
        return value;
    };
}

/// A list argument: an array.
inline TextResult<nlohmann::json> list_shape(const nlohmann::json& value) {
    if (!value.is_array()) {
        return tl::unexpected(unexpected_json("a sequence", value));
    }
    return value;
}

/// The answer of a command whose behaviour this build does not have yet, once its inputs were
/// read: the first input that failed (in parameter order), else
/// "<command> is not available in this build yet".
template <class... Inputs>
std::string not_available_after(std::string_view command, const Inputs&... inputs) {
    std::optional<std::string> failure;
    ((failure = failure ? failure : (inputs ? std::nullopt : std::optional(inputs.error()))), ...);
    return failure ? *failure : command_not_available(command);
}

}  // namespace tsl::app
