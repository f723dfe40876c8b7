#pragma once
// Readers of the preference records the page sends as command arguments (the `preferences` key of
// save_audio_preferences, save_hotkey_preferences and save_stt_preferences). They check the form
// only: an object with the record's keys or an array of its values in key order; lengths, control
// characters and trimming are left to the command bodies. Pure functions.
#include "app/wire/json_reading.h"
#include "app/settings/settings_records.h"
#include "common/text_result.h"

#include <nlohmann/json.hpp>

namespace tsl::app {

/// `inputDevice` (text or null), `outputDevice` (text or null), `headsetMode` (boolean); absent
/// keys give null, null, false.
TextResult<AudioPreferences> read_audio_preferences_argument(const nlohmann::json& value);
/// `push`, `pause`, `hide`, `mode`, each text or null.
TextResult<HotkeyPreferences> read_hotkey_preferences_argument(const nlohmann::json& value);
/// `model`: a model name or an object whose only key is one, with the value null; absent gives
/// "automatic".
TextResult<TranscriptionPreferences> read_transcription_preferences_argument(
    const nlohmann::json& value);

}  // namespace tsl::app
