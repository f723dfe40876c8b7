// The commands that belong to the shell itself: the clock sample, the page's log line and the
// playbook of this run.
#include "app/app_state.h"
#include "app/wire/command_payloads.h"
#include "app/commands/command_areas.h"
#include "common/log.h"
#include "common/monotonic_clock.h"
#include "common/text.h"
#include "common/text_result.h"

namespace tsl::app {

CommandResult native_clock_sample_command(CommandInputs& /*inputs*/) {
    return to_json(NativeClockSample{monotonic_now_ns()});
}

CommandResult log_from_webview_command(CommandInputs& inputs) {
    TSL_TRY(message, inputs.string("msg"));
    // One call, one line: a line break or a terminal's control sequence in the message is written
    // out, so the page cannot print a line that looks like one of ours.
    log::info("[webview] {}", escape_control_characters(message));
    return null_reply();
}

CommandResult selected_playbook_command(CommandInputs& inputs) {
    TSL_TRY(state, inputs.state<AppState>("state"));
    return json_string_reply(state->playbook);
}

}  // namespace tsl::app
