// The knowledge base: folders, source lists, reads and opening documents.
#include "app/commands/command_areas.h"
#include "app/commands/pending_inputs.h"
#include "kb/kb_json.h"
#include "kb/kb_reading_commands.h"
#include "kb/kb_states.h"
#include "platform/opener/xdg_open_opener.h"

namespace tsl::app {

Input<BlockingStep> load_kb_sources_task(CommandInputs& inputs) {
    // Step "knowledge-base validation".
    return tl::unexpected(not_available_after("load_kb_sources",
                                              inputs.state<kb::KbConfigState>("config"),
                                              inputs.state<kb::KbWhitelist>("whitelist")));
}

Input<BlockingStep> open_kb_document_task(CommandInputs& inputs) {
    auto path = inputs.string("path");
    if (!path) {
        return tl::unexpected(std::move(path).error());
    }
    auto open_list = inputs.state<kb::KbOpenList>("openList");
    if (!open_list) {
        return tl::unexpected(std::move(open_list).error());
    }
    return BlockingStep{
        "opening the file",
        [path = std::move(*path), open_list = std::move(*open_list)]() -> CommandResult {
            platform::XdgOpenOpener opener;
            auto reply = kb::open_kb_document_command(*open_list, opener, path);
            if (!reply) {
                return command_error(reply.error().message());
            }
            return std::move(*reply);
        }};
}

Input<BlockingStep> pick_kb_folder_task(CommandInputs& inputs) {
    // A task without a blocking step.
    return tl::unexpected(
        not_available_after("pick_kb_folder", inputs.state<kb::KbWhitelist>("whitelist")));
}

Input<BlockingStep> read_kb_source_task(CommandInputs& inputs) {
    auto spec = inputs.value("spec", [](const nlohmann::json& value) -> JsonRead<kb::KbSourceSpec> {
        auto parsed = kb::parse_kb_source_spec(value);
        if (!parsed) {
            return tl::unexpected(parsed.error().message());
        }
        return std::move(*parsed);
    });
    if (!spec) {
        return tl::unexpected(std::move(spec).error());
    }
    auto whitelist = inputs.state<kb::KbWhitelist>("whitelist");
    if (!whitelist) {
        return tl::unexpected(std::move(whitelist).error());
    }
    auto open_list = inputs.state<kb::KbOpenList>("openList");
    if (!open_list) {
        return tl::unexpected(std::move(open_list).error());
    }
    return BlockingStep{"knowledge-base read",
                        [spec = std::move(*spec), whitelist = std::move(*whitelist),
                         open_list = std::move(*open_list)]() -> CommandResult {
                            auto reply = kb::read_kb_source_command(*whitelist, *open_list, spec);
                            if (!reply) {
                                return command_error(reply.error().message());
                            }
                            return std::move(*reply);
                        }};
}

Input<BlockingStep> save_kb_sources_task(CommandInputs& inputs) {
    // Step "saving the source list".
    return tl::unexpected(not_available_after(
        "save_kb_sources", inputs.value("sources", list_shape),
        inputs.optional_value("released", list_shape), inputs.state<kb::KbConfigState>("config"),
        inputs.state<kb::KbWhitelist>("whitelist"), inputs.state<kb::KbOpenList>("openList")));
}

Input<BlockingStep> validate_kb_sources_task(CommandInputs& inputs) {
    // Step "knowledge-base validation".
    return tl::unexpected(not_available_after("validate_kb_sources",
                                              inputs.value("specs", list_shape),
                                              inputs.state<kb::KbWhitelist>("whitelist")));
}

}  // namespace tsl::app
