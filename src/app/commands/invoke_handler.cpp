#include "app/commands/invoke_handler.h"

#include "app/commands/command_table.h"
#include "app/wire/json_reading.h"
#include "common/strict_json.h"

namespace tsl::app {
namespace {

/// The task part of a task command: read the inputs, then run the step.
void run_task_command(TaskCommand command, std::string_view name, CommandCall call,
                      TaskRuntime& runtime) {
    CommandInputs inputs(name, call.args, call.app, nullptr, call.written_args.get());
    auto step = command(inputs);
    if (!step) {
        call.respond(command_error(std::move(step).error()));
        return;
    }
    runtime.run_step(std::move(*step), std::move(call.respond));
}

}  // namespace

bool invoke_handler(CommandCall& call, TaskRuntime& runtime) {
    const CommandEntry* entry = find_command(call.name);
    if (entry == nullptr) {
        return false;
    }
    // Readers, copies and the conversion to JsonNode all recurse once per level.
    if (const auto* object = std::get_if<nlohmann::json>(&call.args);
        object != nullptr && json_nests_deeper_than(*object, kStrictJsonMaxDepth)) {
        Responder respond = std::move(call.respond);
        respond(command_error(arguments_nested_too_deeply(entry->name)));
        return true;
    }
    if (entry->run_inline != nullptr) {
        Responder respond = std::move(call.respond);
        CommandInputs inputs(entry->name, call.args, call.app, &respond, call.written_args.get());
        CommandResult result = entry->run_inline(inputs);
        if (respond) {  // else the command took it to answer later (defer_reply)
            respond(std::move(result));
        }
        return true;
    }
    runtime.spawn(
        [command = entry->run_task, name = entry->name, call = std::move(call),
         &runtime]() mutable { run_task_command(command, name, std::move(call), runtime); });
    return true;
}

}  // namespace tsl::app
