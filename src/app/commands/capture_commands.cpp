// Capture control: the state snapshot, and the session commands of the live pipeline.
#include "app/app_state.h"
#include "app/commands/command_areas.h"
#include "app/commands/pending_inputs.h"
#include "app/event_payloads.h"

namespace tsl::app {

CommandResult capture_state_command(CommandInputs& inputs) {
    auto state = inputs.state<AppState>("state");
    if (!state) {
        return command_error(std::move(state).error());
    }
    const CaptureStatus status = capture_state_snapshot(**state);
    return to_json(CaptureStatePayload{status.state, status.failure});
}

Input<BlockingStep> start_capture_task(CommandInputs& /*inputs*/) {
    // Step "local STT startup worker" once the session start exists.
    return tl::unexpected(not_available_after("start_capture"));
}

CommandResult pause_capture_command(CommandInputs& inputs) {
    return command_error(not_available_after("pause_capture", inputs.state<AppState>("state")));
}

CommandResult resume_capture_command(CommandInputs& inputs) {
    return command_error(not_available_after("resume_capture", inputs.state<AppState>("state")));
}

CommandResult stop_capture_command(CommandInputs& inputs) {
    return command_error(not_available_after("stop_capture", inputs.state<AppState>("state")));
}

}  // namespace tsl::app
