#include "app/desktop/bridge_message.h"

#include "app/wire/json_reading.h"
#include "common/text.h"
#include "common/text_prefix.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace tsl::app::desktop {
namespace {

constexpr std::string_view kNotJson = "the page's call is not JSON";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The commands whose arguments carry file or folder paths, which hold whatever bytes the names
// on disk hold (written as byte escapes where they are not UTF-8). Their readers refuse such
// bytes in every argument that is not a path; every other call must be UTF-8 throughout.
constexpr std::array<std::string_view, 4> kCommandsWithPaths = {
    "open_kb_document", "read_kb_source", "save_kb_sources", "validate_kb_sources"};

bool takes_paths(std::string_view command) {
    return std::find(kCommandsWithPaths.begin(), kCommandsWithPaths.end(), command) !=
           kCommandsWithPaths.end();
}

// The call's members as written; of a key given twice the last counts.
struct WrittenCall {
    std::optional<JsonValueRead> cmd;
    std::optional<JsonValueRead> args;
    // The arguments as parsed.
    nlohmann::json parsed_args;
    // Whether a member other than those two holds bytes outside UTF-8.
    bool other_bytes = false;
};

// Reads the whole message once. Nothing below the arguments' depth bound is kept, so a call
// nested past it is read to its end (and refused afterwards) at any depth.
Result<WrittenCall> read_call(std::string_view message) {
    if (!is_valid_utf8(message)) {
        return fail(std::string(kNotJson));
    }
    if (message.starts_with(kByteOrderMark)) {
        message.remove_prefix(kByteOrderMark.size());
    }
    JsonCursor in(message, JsonDialect::OwnFilesWithBytes, kJsonUnboundedDepth);
    auto kind = in.peek_value();
    if (!kind) {
        return fail(std::string(kNotJson));
    }
    WrittenCall call;
    Status read;
    if (*kind == JsonKind::Object) {
        read = in.read_object([&](const std::string& key) -> Status {
            auto value = read_json_value(in, kStrictJsonMaxDepth);
            if (!value) {
                return tl::unexpected(std::move(value).error());
            }
            nlohmann::json parsed;
            try {
                parsed = json_value_from(value->value);
            } catch (const nlohmann::json::exception&) {
                // A number beyond what a double holds.
                return fail(std::string(kNotJson));
            }
            if (key == "cmd") {
                call.cmd = std::move(*value);
            } else if (key == "args") {
                call.args = std::move(*value);
                call.parsed_args = std::move(parsed);
            } else {
                call.other_bytes = call.other_bytes || !is_valid_utf8(key) ||
                                   holds_bytes_outside_utf8(value->value);
            }
            return {};
        });
    } else {
        read = in.skip_value();
    }
    if (!read || !in.expect_end()) {
        return fail(std::string(kNotJson));
    }
    if (*kind != JsonKind::Object) {
        return fail("the page's call names no command");
    }
    return call;
}

}  // namespace

Result<BridgeCall> parse_bridge_call(std::string_view message) {
    auto written = read_call(message);
    if (!written) {
        return tl::unexpected(std::move(written).error());
    }
    const auto& cmd = written->cmd;
    if (!cmd || cmd->value.kind != JsonNode::Kind::String) {
        return fail("the page's call names no command");
    }
    BridgeCall call;
    call.command = cmd->value.text;
    const bool args_hold_bytes = written->args && holds_bytes_outside_utf8(written->args->value);
    if (written->other_bytes || !is_valid_utf8(call.command) ||
        (args_hold_bytes && !takes_paths(call.command))) {
        return fail(std::string(kNotJson));
    }
    if (!written->args || written->args->value.kind == JsonNode::Kind::Null) {
        call.args = nlohmann::json::object();
        return call;
    }
    if (written->args->value.kind != JsonNode::Kind::Object) {
        return fail(
            fmt::format("the arguments of {} are not an object", short_prefix(call.command)));
    }
    // Refused here, before the host's operations or the dispatcher copy or print them.
    if (written->args->nested_too_deeply) {
        return fail(arguments_nested_too_deeply(short_prefix(call.command)));
    }
    call.args = std::move(written->parsed_args);
    // The parsed form keeps one value per key; the written form keeps them all.
    call.written_args = std::make_shared<const JsonNode>(std::move(written->args->value));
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
