// The knowledge base: folders, source lists, reads and opening documents.
#include "app/commands/command_areas.h"
#include "app/folder_chooser.h"
#include "common/text_result.h"
#include "kb/kb_config_commands.h"
#include "kb/kb_json.h"
#include "kb/kb_reading_commands.h"
#include "kb/kb_states.h"
#include "platform/opener/xdg_open_opener.h"

#include <future>

namespace tsl::app {
namespace {

// Fits the knowledge-base parser to the reader form that the inputs expect: the parsed value is
// moved out, and an error is reduced to its message text.
TextResult<kb::KbSourceSpec> read_spec(const JsonNode& value) {
    auto parsed = kb::parse_kb_source_spec(value);
    if (!parsed) {
        return tl::unexpected(parsed.error().message());
    }
    return std::move(*parsed);
}

// The list counterpart of the reader above, shared by saving and validating so that both accept
// the same form of source list.
TextResult<std::vector<kb::KbSourceSpec>> read_specs(const JsonNode& value) {
    auto parsed = kb::parse_kb_source_specs(value);
    if (!parsed) {
        return tl::unexpected(parsed.error().message());
    }
    return std::move(*parsed);
}

// Accepts an array of strings and stops at the first item that is not one. For example, ["/a", 3]
// fails on the 3 and the "/a" already collected is dropped, while an empty array gives an empty
// list.
TextResult<std::vector<std::string>> read_paths(const nlohmann::json& value) {
    if (!value.is_array()) {
        return tl::unexpected(unexpected_json("a sequence", value));
    }
    std::vector<std::string> paths;
    for (const auto& item : value) {
        auto text = read_json_string(item);
        if (!text) {
            return tl::unexpected(std::move(text).error());
        }
        paths.push_back(std::move(*text));
    }
    return paths;
}

// Joins the two result types: an error becomes a command error with its message, and a successful
// string is handed on unchanged as the reply.
CommandResult reply_of(Result<std::string> reply) {
    if (!reply) {
        return command_error(reply.error().message());
    }
    return std::move(*reply);
}

/// Shows the desktop's folder dialog on the event-loop thread and waits (on the calling task
/// thread) for its answer.
TextResult<std::optional<std::filesystem::path>> choose_folder(AppHandle& app) {
    // Checked before anything is posted, so without a registered chooser the command answers at
    // once instead of waiting.
    const auto chooser = app.state<FolderChooser>();
    if (!chooser) {
        return tl::unexpected(std::string("the folder dialog needs the desktop window"));
    }
    // A promise can be moved but not copied; the shared pointer lets the posted closure and the
    // dialog's callback refer to the same one.
    auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto chosen = answer->get_future();
    auto posted = app.post([chooser, answer]() mutable {
        chooser->show(std::string(kb::kPickFolderTitle),
                      [answer](std::optional<std::filesystem::path> folder) {
                          answer->set_value(std::move(folder));
                      });
        // The dialog's callback holds the promise now; dropping ours lets a dialog that is
        // destroyed unanswered break it instead of leaving the command waiting.
        answer.reset();
    });
    // If the closure was not posted, no dialog will appear, so the function returns here rather
    // than waiting on the future.
    if (!posted) {
        return tl::unexpected(posted.error().message());
    }
    try {
        // Blocks until the dialog's callback delivers. This must not run on the event-loop thread,
        // since the dialog needs that thread to be shown. An empty optional also counts as an
        // answer and is returned as a success.
        return chosen.get();
    } catch (const std::future_error&) {
        return tl::unexpected(std::string("the folder dialog closed without an answer"));
    }
}

}  // namespace

TextResult<BlockingStep> load_kb_sources_task(CommandInputs& inputs) {
    TSL_TRY(config, inputs.state<kb::KbConfigState>("config"));
    TSL_TRY(whitelist, inputs.state<kb::KbWhitelist>("whitelist"));
    return BlockingStep{
        "knowledge-base validation",
        [config = std::move(config), whitelist = std::move(whitelist)]() -> CommandResult {
            // Returned as it is, without reply_of, because this command already produces a command
            // result.
            return kb::load_kb_sources_command(*config, *whitelist);
        }};
}

TextResult<BlockingStep> open_kb_document_task(CommandInputs& inputs) {
    TSL_TRY(path, inputs.string("path"));
    TSL_TRY(open_list, inputs.state<kb::KbOpenList>("openList"));
    return BlockingStep{
        "opening the file",
        [path = std::move(path), open_list = std::move(open_list)]() -> CommandResult {
            // The opener is created inside the step and lives only for this one call.
            platform::XdgOpenOpener opener;
            return reply_of(kb::open_kb_document_command(*open_list, opener, path));
        }};
}

TextResult<BlockingStep> pick_kb_folder_task(CommandInputs& inputs) {
    TSL_TRY(whitelist, inputs.state<kb::KbWhitelist>("whitelist"));
    // The dialog runs on the event-loop thread; the task waits for it and admits the folder
    // itself, without the blocking pool.
    return BlockingStep{"choosing a folder",
                        [app = inputs.app(), whitelist = std::move(whitelist)]() -> CommandResult {
                            // There are two layers to tell apart: an error means that the dialog
                            // gave no answer and ends the command here, while an answer without a
                            // folder is still passed to pick_kb_folder_command.
                            auto chosen = choose_folder(*app);
                            if (!chosen) {
                                return command_error(std::move(chosen).error());
                            }
                            return reply_of(kb::pick_kb_folder_command(*chosen, *whitelist));
                        },
                        /*on_blocking_pool=*/false};
}

TextResult<BlockingStep> read_kb_source_task(CommandInputs& inputs) {
    // The page argument is read before the states, so when both are at fault the call reports the
    // argument.
    TSL_TRY(spec, inputs.record("spec", read_spec));
    TSL_TRY(whitelist, inputs.state<kb::KbWhitelist>("whitelist"));
    TSL_TRY(open_list, inputs.state<kb::KbOpenList>("openList"));
    return BlockingStep{
        "knowledge-base read",
        [spec = std::move(spec), whitelist = std::move(whitelist),
         open_list = std::move(open_list)]() -> CommandResult {
            return reply_of(kb::read_kb_source_command(*whitelist, *open_list, spec));
        }};
}

TextResult<BlockingStep> save_kb_sources_task(CommandInputs& inputs) {
    // The required list comes first, then the optional one, then the three states; the first that
    // fails answers the call, and nothing has been saved by then.
    TSL_TRY(sources, inputs.record("sources", read_specs));
    TSL_TRY(released, inputs.optional_value("released", read_paths));
    TSL_TRY(config, inputs.state<kb::KbConfigState>("config"));
    TSL_TRY(whitelist, inputs.state<kb::KbWhitelist>("whitelist"));
    TSL_TRY(open_list, inputs.state<kb::KbOpenList>("openList"));
    // When `released` holds no value, the step gets an empty list, so the save receives a vector
    // in both cases. The other inputs are moved in, because the step outlives this function.
    return BlockingStep{"saving the source list",
                        [sources = std::move(sources),
                         released = std::move(released).value_or(std::vector<std::string>{}),
                         config = std::move(config), whitelist = std::move(whitelist),
                         open_list = std::move(open_list)]() -> CommandResult {
                            return reply_of(kb::save_kb_sources_command(
                                *config, *whitelist, *open_list, sources, released));
                        }};
}

TextResult<BlockingStep> validate_kb_sources_task(CommandInputs& inputs) {
    // Uses the same list reader as saving, though the argument is named "specs" here and "sources"
    // there.
    TSL_TRY(specs, inputs.record("specs", read_specs));
    TSL_TRY(whitelist, inputs.state<kb::KbWhitelist>("whitelist"));
    return BlockingStep{
        "knowledge-base validation",
        [specs = std::move(specs), whitelist = std::move(whitelist)]() -> CommandResult {
            return kb::validate_kb_sources_command(specs, *whitelist);
        }};
}

}  // namespace tsl::app
