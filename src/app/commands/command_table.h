#pragma once
// The 31 commands of the page: each name, whether it runs inline (on the thread that delivers the
// call, before the dispatcher returns) or as a task (input reading on a task thread, then one
// blocking step on the blocking-task pool), and its adapter. Adapters live per area in
// app/commands/; replacing a command's behaviour means replacing its adapter's body there, not
// this table. Immutable, thread-safe.
#include "app/dispatch/blocking_step.h"
#include "app/dispatch/command_inputs.h"
#include "common/text_result.h"

#include <span>
#include <string_view>

namespace tsl::app {

/// Reads the inputs and runs the body at once; answers the call with the result.
using InlineCommand = CommandResult (*)(CommandInputs& inputs);
/// Reads the inputs and hands back the blocking step, or the text that answers the call at once
/// (an unreadable input).
using TaskCommand = TextResult<BlockingStep> (*)(CommandInputs& inputs);

struct CommandEntry {
    std::string_view name;
    /// Exactly one of the two is set.
    InlineCommand run_inline = nullptr;
    TaskCommand run_task = nullptr;
};

/// Every command, in name order.
std::span<const CommandEntry> command_table();

/// The command with exactly this name (bytes, case-sensitive, no trimming), or null.
const CommandEntry* find_command(std::string_view name);

}  // namespace tsl::app
