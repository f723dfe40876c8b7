#pragma once
// Reading the settings records out of a JSON tree: each record as an object with its keys or as
// an array of its values in key order (missing trailing values take their defaults, more values
// than keys fail); keys not listed are ignored; a value of the wrong JSON type fails. Used for
// settings.json and for the preference arguments of the page's commands. Pure functions.
#include "app/wire/json_reading.h"
#include "app/settings/settings_records.h"
#include "common/strict_json.h"
#include "common/text_result.h"

namespace tsl::app {

/// What a key given twice in one object means.
enum class RepeatedKeys { Refuse, LastWins };

TextResult<AudioPreferences> read_audio_preferences(const JsonNode& node,
                                                    RepeatedKeys repeated = RepeatedKeys::Refuse);
TextResult<HotkeyPreferences> read_hotkey_preferences(const JsonNode& node,
                                                      RepeatedKeys repeated = RepeatedKeys::Refuse);
TextResult<TranscriptionPreferences> read_transcription_preferences(
    const JsonNode& node, RepeatedKeys repeated = RepeatedKeys::Refuse);
/// "automatic", "qwen", "parakeet" or "nemotron", or an object whose only key is one of those
/// names with the value null.
TextResult<SttPreference> read_stt_preference_node(const JsonNode& node);
/// The window section: `hud` and `full`, each null or a geometry with all four of x, y, width and
/// height. Repeated keys count the last one (the section is read apart from the rest). Every
/// geometry read is returned, usable or not.
TextResult<WindowPreferences> read_window_preferences(const JsonNode& node);
/// The provider section as written, before any filtering; `selectedModels` keeps the last of two
/// equal keys.
TextResult<ProviderPreferences> read_provider_preferences(const JsonNode& node);

/// The whole file before validation: the window section is kept as its raw value.
struct SettingsFileIn {
    std::optional<std::uint32_t> version;
    AudioPreferences audio;
    TranscriptionPreferences transcription;
    HotkeyPreferences hotkeys;
    JsonNode window;
    ProviderPreferences provider;
};

/// The top-level record; a repeated top-level key fails.
TextResult<SettingsFileIn> read_settings_file_in(const JsonNode& node);

}  // namespace tsl::app
