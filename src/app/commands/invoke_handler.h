#pragma once
// The command dispatcher: routes one page call by name to its command. Thread-safe; keeps no
// state of its own. Inline commands answer before it returns; task commands answer later from
// the runtime's threads. Two calls, even of one command, may run at the same time.
#include "app/dispatch/blocking_step.h"
#include "app/dispatch/command_call.h"

#include <functional>

namespace tsl::app {

/// Handles `call` when its name is one of the 31 commands and returns true; the call's responder
/// is then moved out and answered exactly once. For any other name it returns false, leaves the
/// call untouched and answers nothing: the host answers with command_not_found.
bool invoke_handler(CommandCall& call, TaskRuntime& runtime);

/// What a host calls for each call: invoke_handler bound to a runtime.
using CommandHandler = std::function<bool(CommandCall& call)>;

}  // namespace tsl::app
