// Capture control: the state snapshot, and the session commands of the live pipeline.
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/commands/command_areas.h"
#include "app/wire/event_payloads.h"
#include "app/session/capture_control.h"
#include "app/session/session_start.h"
#include "common/text_result.h"

namespace tsl::app {

CommandResult capture_state_command(CommandInputs& inputs) {
    TSL_TRY(state, inputs.state<AppState>("state"));
    // One snapshot supplies both the state and the failure, so the payload is not put together
    // from two separate reads.
    const CaptureStatus status = capture_state_snapshot(*state);
    return to_json(CaptureStatePayload{status.state, status.failure, std::nullopt});
}

TextResult<BlockingStep> start_capture_task(CommandInputs& inputs) {
    TSL_TRY(state, inputs.state<AppState>("state"));
    TSL_TRY(settings, inputs.state<AudioSettingsState>("settingsState"));
    TSL_TRY(runtime, inputs.available_state<SessionRuntime>());
    // The step runs after this adapter has returned, so it takes along the handle and the states
    // instead of referring to the inputs. A state that cannot be read ends the call earlier, and
    // no step is created.
    return BlockingStep{
        "local STT startup worker",
        [app = inputs.app(), state = std::move(state), settings = std::move(settings),
         runtime = std::move(runtime)]() -> CommandResult {
            return outcome_reply(start_capture_command(app, *state, *settings, runtime));
        }};
}

// Pausing, resuming and stopping run directly on the thread that delivers the call; of the session
// commands here, only starting is handed back as a step.
CommandResult pause_capture_command(CommandInputs& inputs) {
    TSL_TRY(state, inputs.state<AppState>("state"));
    return outcome_reply(pause_capture(inputs.app(), *state));
}

CommandResult resume_capture_command(CommandInputs& inputs) {
    TSL_TRY(state, inputs.state<AppState>("state"));
    return outcome_reply(resume_capture(inputs.app(), *state));
}

CommandResult stop_capture_command(CommandInputs& inputs) {
    TSL_TRY(state, inputs.state<AppState>("state"));
    // The outcome of ending the session goes through the same conversion as the other session
    // commands, so errors reach the page in one form.
    return outcome_reply(end_session_command(inputs.app(), *state));
}

}  // namespace tsl::app
