#pragma once
// The records kept in settings.json and the result of reading it. Plain values, thread-compatible.
#include "app/audio_settings_state.h"
#include "app/wire/serialised_enums.h"
#include "app/window_mode_state.h"
#include "provider/provider_preferences.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::app {

/// The schema version this build writes; 1 and 2 are read without remark.
inline constexpr std::uint32_t kSettingsSchemaVersion = 2;
inline constexpr std::string_view kSettingsFileName = "settings.json";

/// Stored shortcut bindings; none means the action's default binding.
struct HotkeyPreferences {
    std::optional<std::string> push;
    std::optional<std::string> pause;
    std::optional<std::string> hide;
    std::optional<std::string> mode;
    bool operator==(const HotkeyPreferences&) const = default;
};

struct TranscriptionPreferences {
    SttPreference model = SttPreference::Automatic;
    bool operator==(const TranscriptionPreferences&) const = default;
};

struct WindowPreferences {
    std::optional<WindowGeometry> hud;
    std::optional<WindowGeometry> full;
    bool operator==(const WindowPreferences&) const = default;
};

/// The provider section (the provider code owns the record).
using ProviderPreferences = provider::ProviderPreferences;

/// The five sections a save writes.
struct SettingsRecords {
    AudioPreferences audio;
    TranscriptionPreferences transcription;
    HotkeyPreferences hotkeys;
    WindowPreferences window;
    ProviderPreferences provider;
    bool operator==(const SettingsRecords&) const = default;
};

/// What a load found: the validated sections, the notes of this load joined with "; " (none
/// when there were none), and whether the file exists but could not be read or parsed (then
/// every section holds its default).
struct LoadedSettings {
    SettingsRecords records;
    std::optional<std::string> issue;
    bool unreadable = false;
};

}  // namespace tsl::app
