#pragma once
// The preference arguments of the commands that save them: the `preferences` key read by the
// record readers of settings.json. A missing or failing argument is the invalid-argument error
// naming the key and the command. On the thread that handles the call.
#include "app/dispatch/command_inputs.h"
#include "app/settings/preference_argument_readers.h"
#include "common/text_result.h"

namespace tsl::app {

inline TextResult<AudioPreferences> parse_audio_preferences_arg(CommandInputs& inputs) {
    return inputs.value("preferences", read_audio_preferences_argument);
}

inline TextResult<HotkeyPreferences> parse_hotkey_preferences_arg(CommandInputs& inputs) {
    return inputs.value("preferences", read_hotkey_preferences_argument);
}

inline TextResult<TranscriptionPreferences> parse_transcription_preferences_arg(
    CommandInputs& inputs) {
    return inputs.value("preferences", read_transcription_preferences_argument);
}

}  // namespace tsl::app
