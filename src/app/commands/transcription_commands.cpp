// Transcription: the cloud route's availability and consent, and the model settings.
#include "app/app_state.h"
#include "app/commands/command_areas.h"
#include "app/commands/pending_inputs.h"
#include "app/commands/preference_arguments.h"
#include "app/session/capture_control.h"
#include "app/session/session_start.h"
#include "stt_cloud/cloud_config.h"

namespace tsl::app {

CommandResult cloud_stt_available_command(CommandInputs& /*inputs*/) {
    return std::string(stt_cloud::cloud_stt_configured() ? "true" : "false");
}

Input<BlockingStep> load_stt_settings_task(CommandInputs& /*inputs*/) {
    // Step "local model inspection".
    return tl::unexpected(not_available_after("load_stt_settings"));
}

Input<BlockingStep> save_stt_preferences_task(CommandInputs& inputs) {
    // Step "local model activation".
    return tl::unexpected(
        not_available_after("save_stt_preferences", parse_transcription_preferences_arg(inputs)));
}

Input<BlockingStep> set_cloud_stt_consent_task(CommandInputs& inputs) {
    auto enabled = inputs.boolean("enabled");
    if (!enabled) {
        return tl::unexpected(std::move(enabled).error());
    }
    auto state = inputs.state<AppState>("state");
    if (!state) {
        return tl::unexpected(std::move(state).error());
    }
    return BlockingStep{"recording the cloud STT choice",
                        [enabled = *enabled, state = std::move(*state)]() -> CommandResult {
                            return outcome_reply(record_cloud_stt_consent(*state, enabled));
                        }};
}

}  // namespace tsl::app
