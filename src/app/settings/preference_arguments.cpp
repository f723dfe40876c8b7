#include "app/settings/preference_arguments.h"

#include "app/settings/settings_json_records.h"

namespace tsl::app {

// A parsed object has no repeated keys left, so the record readers' rule for them never applies.

JsonRead<AudioPreferences> read_audio_preferences_argument(const nlohmann::json& value) {
    return read_audio_preferences(json_node_from(value));
}

JsonRead<HotkeyPreferences> read_hotkey_preferences_argument(const nlohmann::json& value) {
    return read_hotkey_preferences(json_node_from(value));
}

JsonRead<TranscriptionPreferences> read_transcription_preferences_argument(
    const nlohmann::json& value) {
    return read_transcription_preferences(json_node_from(value));
}

}  // namespace tsl::app
