#pragma once
// The text that crosses between the injected bridge script and the host: a page call
// {"cmd": name, "args": {...}}, the reply envelope {"ok": value} or {"err": text}, and the script
// that delivers one event to the page's listeners. Pure; thread-safe.
#include "common/error.h"
#include "common/strict_json.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tsl::app::desktop {

struct BridgeCall {
    std::string command;
    nlohmann::json args;  // an object (empty when the page passed none)
    /// The argument object as written, repeated keys kept; null when there is none to keep.
    std::shared_ptr<const JsonNode> written_args;
};

/// Reads one call, once, with the strict reader (common/strict_json.h). Byte escapes, which stand
/// for the bytes of file and folder names that are not UTF-8, are taken only in the arguments of
/// the commands that carry paths. Fails without quoting the message: its arguments may hold a
/// credential.
Result<BridgeCall> parse_bridge_call(std::string_view message);

/// {"ok": <value_json>}; `value_json` is already compact JSON text.
std::string reply_ok(std::string_view value_json);
/// {"err": "<text>"}.
std::string reply_error(std::string_view text);

/// The script that hands the event to the bridge's listeners. Both the name and the payload text
/// travel as string literals (the bridge parses the payload), so no payload can become code.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

/// A JSON string literal of `text`; invalid UTF-8 is replaced, never passed through.
std::string json_string_literal(std::string_view text);

}  // namespace tsl::app::desktop
