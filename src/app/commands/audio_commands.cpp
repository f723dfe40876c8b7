// Audio devices: the microphone check, the device listing and the device preferences.
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/commands/command_areas.h"
#include "app/commands/pending_inputs.h"

namespace tsl::app {

Input<BlockingStep> check_microphone_level_task(CommandInputs& inputs) {
    // Step "microphone check".
    return tl::unexpected(not_available_after("check_microphone_level",
                                              inputs.state<AppState>("state"),
                                              inputs.state<AudioSettingsState>("settingsState")));
}

Input<BlockingStep> list_audio_devices_task(CommandInputs& inputs) {
    // Step "audio-device enumeration".
    return tl::unexpected(not_available_after("list_audio_devices",
                                              inputs.state<AudioSettingsState>("settingsState")));
}

CommandResult save_audio_preferences_command(CommandInputs& inputs) {
    auto preferences = inputs.value("preferences", record_shape("struct AudioPreferences"));
    if (!preferences) {
        return command_error(std::move(preferences).error());
    }
    return command_error(not_available_after("save_audio_preferences",
                                             inputs.state<AudioSettingsState>("settingsState")));
}

}  // namespace tsl::app
