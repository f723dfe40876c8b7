#pragma once
// The reply records of the audio, shortcut, transcription and clock commands, each with the one
// writer of its JSON form (keys in declaration order, absent optionals as null). The writers
// follow the writer's layout, so AudioPreferences is written the same way, indented, into the
// settings file. Pure values and functions, thread-safe.
#include "app/wire/event_payloads.h"
#include "audio_devices/device_records.h"
#include "stt/hardware_profile.h"
#include "stt/stt_preference.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsl::app {

using audio_devices::AudioDeviceInfo;
using audio_devices::AudioPreferences;
using stt::HardwareProfile;
using stt::ModelAvailability;

struct AudioSettingsPayload {
    std::vector<AudioDeviceInfo> devices;
    AudioPreferences preferences;
    std::optional<std::string> issue;
    /// The settings file as a display path; none without a configuration folder.
    std::optional<std::string> path;
};

struct HotkeyActionSettings {
    std::string action;
    std::string binding;
    std::string default_binding;
    bool global_active = false;
    /// Why `binding` is not a usable key combination; none when it is.
    std::optional<std::string> issue;
};

struct HotkeySettingsPayload {
    /// push, pause, hide, mode, in this order.
    std::vector<HotkeyActionSettings> actions;
    bool session_live = false;
};

struct ModelCatalogEntry {
    SttPreference id = SttPreference::Qwen;
    std::string name;
    ModelTier tier = ModelTier::Pilot;
    std::string qualification;
};

struct SttSettingsPayload {
    SttPreference requested = SttPreference::Automatic;
    SttPreference recommended = SttPreference::Qwen;
    std::optional<SttPreference> effective;
    std::optional<SttPreference> active;
    std::optional<std::string> fallback_reason;
    std::optional<std::string> issue;
    HardwareProfile hardware;
    std::vector<ModelCatalogEntry> catalog;
    std::vector<ModelAvailability> availability;
    bool can_change = false;
    /// While a session transcribes with an engine `active` cannot name; written only when set.
    std::optional<RunningEngine> running_engine;
};

struct NativeClockSample {
    std::uint64_t monotonic_ns = 0;
};

void write_json(JsonWriter& w, const AudioSettingsPayload& payload);
void write_json(JsonWriter& w, const HotkeyActionSettings& entry);
void write_json(JsonWriter& w, const HotkeySettingsPayload& payload);
void write_json(JsonWriter& w, const HardwareProfile& hardware);
void write_json(JsonWriter& w, const ModelCatalogEntry& entry);
void write_json(JsonWriter& w, const ModelAvailability& entry);
void write_json(JsonWriter& w, const SttSettingsPayload& payload);
void write_json(JsonWriter& w, const NativeClockSample& sample);

}  // namespace tsl::app

namespace tsl::audio_devices {

/// In the records' namespace, so that the writers' lookup finds them.
void write_json(JsonWriter& w, const AudioPreferences& preferences);
void write_json(JsonWriter& w, const AudioDeviceInfo& device);

}  // namespace tsl::audio_devices
