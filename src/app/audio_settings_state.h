#pragma once
// The audio, shortcut and transcription settings in force, loaded by the set-up step and changed
// by the preference commands. Thread-safe through its one mutex; the settings code uses the data
// even when the mutex is poisoned.
#include "app/wire/serialised_enums.h"
#include "audio_devices/device_records.h"
#include "common/guarded.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace tsl::app {

using audio_devices::AudioPreferences;

struct AudioSettings {
    /// None until the set-up step found the configuration folder.
    std::optional<std::filesystem::path> settings_path;
    AudioPreferences preferences;
    /// Why the transcription runs on another model than the requested one.
    std::optional<std::string> transcription_fallback_reason;
    /// Stored shortcut bindings, indexed push, pause, hide, mode; none: the default binding.
    std::array<std::optional<std::string>, 4> hotkey_bindings;
    /// A problem met when the settings file was read.
    std::optional<std::string> settings_issue;
    SttPreference requested_model = SttPreference::Automatic;
    /// The model running in the pipeline; none when no pipeline runs.
    std::optional<SttPreference> active_model;
    /// The engine of the last session started when no model of the preference ran it; none
    /// when a model did.
    std::optional<RunningEngine> running_engine;
};

struct AudioSettingsState {
    Guarded<AudioSettings> settings;
};

}  // namespace tsl::app
