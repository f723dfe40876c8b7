// Audio devices: the microphone check, the device listing and the device preferences.
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/commands/command_areas.h"
#include "app/commands/preference_command_arguments.h"
#include "app/session/microphone_check_admission.h"
#include "app/settings/startup_settings.h"
#include "app/commands/audio_device_commands.h"
#include "audio_devices/microphone_check.h"
#include "common/text_result.h"
#include "platform/audio/system_audio_host.h"

namespace tsl::app {

// Admission is decided at once, while the measurement waits in the returned step. Both states are
// fetched before admission, so no early return lies between a granted check and the bracket that
// ends it.
TextResult<BlockingStep> check_microphone_level_task(CommandInputs& inputs) {
    TSL_TRY(state, inputs.state<AppState>("state"));
    TSL_TRY(settings, inputs.state<AudioSettingsState>("settingsState"));
    if (auto refusal = admit_microphone_check(state->session_active, state->mic_check_running)) {
        return tl::unexpected(std::move(*refusal));
    }
    // Shared with the body: the bracket ends the check (Idle) also when the body never runs.
    auto bracket = std::make_shared<MicrophoneCheckBracket>(inputs.app(), state->mic_check_running);
    return BlockingStep{"microphone check",
                        [app = inputs.app(), settings = std::move(settings),
                         bracket = std::move(bracket)]() -> CommandResult {
                            // The closure holds the application, the settings and the bracket
                            // itself, so it does not depend on inputs when it runs later.
                            auto reply = check_microphone_level_reply(
                                platform::audio::system_audio_host(), *app, *settings,
                                audio_devices::kMicrophoneCheckDuration);
                            // Finished before the reply is examined, so the check has ended by the
                            // time either a result or an error is returned.
                            bracket->finish();
                            if (!reply) {
                                return command_error(std::move(reply).error());
                            }
                            return to_json(*reply);
                        }};
}

// Looks at neither the session nor a running microphone check, so this function refuses a listing
// only when the settings state cannot be obtained.
TextResult<BlockingStep> list_audio_devices_task(CommandInputs& inputs) {
    TSL_TRY(settings, inputs.state<AudioSettingsState>("settingsState"));
    return BlockingStep{
        "audio-device enumeration", [settings = std::move(settings)]() -> CommandResult {
            return to_json(
                list_audio_devices_reply(platform::audio::system_audio_host(), *settings));
        }};
}

// Does its work directly instead of returning a step. The argument is parsed first, so a malformed
// one returns before the settings are touched.
CommandResult save_audio_preferences_command(CommandInputs& inputs) {
    TSL_TRY(preferences, parse_audio_preferences_arg(inputs));
    TSL_TRY(settings, inputs.state<AudioSettingsState>("settingsState"));
    if (auto saved = save_audio_preferences(*settings, preferences); !saved) {
        return command_error(render_joined(saved.error()));
    }
    return null_reply();
}

}  // namespace tsl::app
