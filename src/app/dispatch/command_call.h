#pragma once
// One command call from the page as the host hands it to the dispatcher, and what answers it.
// A call is answered exactly once, through its responder, from whichever thread finishes it.
#include "app/app_handle.h"
#include "common/strict_json.h"
#include "common/text_result.h"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tsl::app {

/// A raw byte payload in place of a JSON object (no command of this system accepts one).
using RawPayload = std::vector<std::uint8_t>;

/// The call's arguments: a JSON object with camelCase keys, or raw bytes.
using CommandArgs = std::variant<nlohmann::json, RawPayload>;

/// A command's answer: compact JSON text on success, the error text on failure.
using CommandResult = TextResult<std::string>;

/// Answers the page once.
using Responder = std::function<void(CommandResult)>;

struct CommandCall {
    std::string name;
    CommandArgs args;
    Responder respond;
    AppHandlePtr app;
    /// The argument object as the page wrote it, every repeated key kept; null when the host has
    /// only the parsed form. Record readers that refuse a repeated key read from it.
    std::shared_ptr<const JsonNode> written_args = nullptr;
};

/// The host's answer to a call that no command handles.
std::string command_not_found(std::string_view name);

/// Error of a command whose behaviour this build does not have yet.
std::string command_not_available(std::string_view name);

/// A failed answer with `text`.
inline tl::unexpected<std::string> command_error(std::string text) {
    return tl::unexpected<std::string>(std::move(text));
}

/// The JSON null answer of commands without a value.
inline CommandResult null_reply() {
    return std::string("null");
}

}  // namespace tsl::app
