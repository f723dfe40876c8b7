// Transcription: the cloud route's availability and consent, and the model settings.
#include "app/app_state.h"
#include "app/commands/command_areas.h"
#include "app/commands/preference_command_arguments.h"
#include "app/session/capture_control.h"
#include "app/session/model_change.h"
#include "app/session/session_start.h"
#include "app/session/stt_settings_payload.h"
#include "common/text_result.h"
#include "stt_cloud/cloud_config.h"

namespace tsl::app {

// The literals are the reply itself: a command's result is JSON text that the bridge places in its
// envelope unquoted, so a configured route reaches the page as {"ok":true}, a boolean and not a
// string.
CommandResult cloud_stt_available_command(CommandInputs& /*inputs*/) {
    return std::string(stt_cloud::cloud_stt_configured() ? "true" : "false");
}

// Everything the step needs is looked up before the step exists, so a missing state fails the call
// here and no step is handed back. The closure takes what it uses by value and keeps nothing of
// `inputs`, which it may outlive.
TextResult<BlockingStep> load_stt_settings_task(CommandInputs& inputs) {
    TSL_TRY(state, inputs.state<AppState>("state"));
    TSL_TRY(settings, inputs.state<AudioSettingsState>("settingsState"));
    TSL_TRY(runtime, inputs.available_state<SessionRuntime>());
    return BlockingStep{
        "local model inspection",
        [state = std::move(state), settings = std::move(settings),
         runtime = std::move(runtime)]() -> CommandResult {
            return to_json(stt_settings_payload(*state, *settings, runtime->pilot_installation()));
        }};
}

TextResult<BlockingStep> save_stt_preferences_task(CommandInputs& inputs) {
    TSL_TRY(preferences, parse_transcription_preferences_arg(inputs));
    TSL_TRY(state, inputs.state<AppState>("state"));
    TSL_TRY(settings, inputs.state<AudioSettingsState>("settingsState"));
    TSL_TRY(runtime, inputs.available_state<SessionRuntime>());
    return BlockingStep{
        "local model activation",
        [app = inputs.app(), model = preferences.model, state = std::move(state),
         settings = std::move(settings), runtime = std::move(runtime)]() -> CommandResult {
            // The change comes before the payload, so the reply shows the settings as they stand
            // after it. When the change fails, its error becomes the reply and no payload is
            // built.
            if (auto changed = change_transcription_model(app, *state, *settings, runtime, model);
                !changed) {
                return command_error(std::move(changed).error());
            }
            return to_json(stt_settings_payload(*state, *settings, runtime->pilot_installation()));
        }};
}

// A missing or non-boolean "enabled" ends the call before any step is made, so nothing is recorded
// for it. The flag is then copied into the closure.
TextResult<BlockingStep> set_cloud_stt_consent_task(CommandInputs& inputs) {
    TSL_TRY(enabled, inputs.boolean("enabled"));
    TSL_TRY(state, inputs.state<AppState>("state"));
    return BlockingStep{"recording the cloud STT choice",
                        [enabled, state = std::move(state)]() -> CommandResult {
                            return outcome_reply(record_cloud_stt_consent(*state, enabled));
                        }};
}

}  // namespace tsl::app
