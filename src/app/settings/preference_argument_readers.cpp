/*
 * Turns each parsed command argument into the node form that the settings record readers take,
 * then passes it to the matching reader, so arguments and stored records go through the same form
 * checks.
 */
#include "app/settings/preference_argument_readers.h"

#include "app/settings/settings_json_records.h"
#include "common/text_result.h"

namespace tsl::app {

// A parsed object has no repeated keys left, so the record readers' rule for them never applies.

TextResult<AudioPreferences> read_audio_preferences_argument(const nlohmann::json& value) {
    const auto node = json_node_from(value);
    // A failed conversion ends here with its message as plain text; the record reader runs only on
    // a converted node.
    if (!node) {
        return tl::unexpected(node.error().message());
    }
    return read_audio_preferences(*node);
}

TextResult<HotkeyPreferences> read_hotkey_preferences_argument(const nlohmann::json& value) {
    const auto node = json_node_from(value);
    if (!node) {
        return tl::unexpected(node.error().message());
    }
    return read_hotkey_preferences(*node);
}

TextResult<TranscriptionPreferences> read_transcription_preferences_argument(
    const nlohmann::json& value) {
    const auto node = json_node_from(value);
    if (!node) {
        return tl::unexpected(node.error().message());
    }
    return read_transcription_preferences(*node);
}

}  // namespace tsl::app
