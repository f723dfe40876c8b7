#include "app/desktop/bridge_message.h"

#include "app/wire/json_reading.h"

#include <fmt/format.h>

namespace tsl::app::desktop {

Result<BridgeCall> parse_bridge_call(std::string_view message) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(message);
    } catch (const nlohmann::json::exception&) {
        // Also a number beyond what a double holds, which the parser refuses as out of range.
        // A call whose strings carry bytes outside UTF-8 as byte escapes (a folder's name) only
        // the strict reader takes.
        auto written = parse_strict_json(message);
        if (!written) {
            return fail("the page's call is not JSON");
        }
        try {
            parsed = json_value_from(*written);
        } catch (const nlohmann::json::exception&) {
            return fail("the page's call is not JSON");
        }
    }
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        return fail("the page's call names no command");
    }
    BridgeCall call;
    call.command = parsed["cmd"].get<std::string>();
    if (!parsed.contains("args") || parsed["args"].is_null()) {
        call.args = nlohmann::json::object();
    } else if (parsed["args"].is_object()) {
        // Refused here, before the host's operations or the dispatcher copy or print them.
        if (json_nests_deeper_than(parsed["args"], kStrictJsonMaxDepth)) {
            return fail(arguments_nested_too_deeply(call.command));
        }
        call.args = std::move(parsed["args"]);
        // The parsed form keeps one value per key; the written form keeps them all.
        if (auto written = parse_strict_json(message);
            written && written->kind == JsonNode::Kind::Object) {
            for (auto& member : written->members) {
                if (member.key == "args") {
                    call.written_args = std::make_shared<const JsonNode>(std::move(member.value));
                }
            }
        }
    } else {
        return fail(fmt::format("the arguments of {} are not an object", call.command));
    }
    return call;
}

std::string json_string_literal(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reply_ok(std::string_view value_json) {
    return fmt::format("{{\"ok\":{}}}", value_json);
}

std::string reply_error(std::string_view text) {
    return fmt::format("{{\"err\":{}}}", json_string_literal(text));
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
    return fmt::format(
        "(() => {{ const b = globalThis.__tessaline; const d = b && "
        "b[Symbol.for(\"tessaline.deliver\")]; if (d) d({}, {}); }})();",
        json_string_literal(event), json_string_literal(payload_json));
}

}  // namespace tsl::app::desktop
