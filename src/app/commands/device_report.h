#pragma once
// The reply of the device listing: the devices found (or the listing's error as a note) with the
// stored audio settings. Pure function; the caller holds the AudioSettingsState mutex.
#include "app/audio_settings_state.h"
#include "app/wire/command_payloads.h"
#include "common/error.h"

#include <vector>

namespace tsl::app {

/// devices: the list, or empty after an error; preferences: the stored ones; issue: the stored
/// settings issue, the listing error, or "{settings issue}; {listing error}"; path: the settings
/// file as a display path, none without one. Never fails.
AudioSettingsPayload list_devices_report(const AudioSettings& settings,
                                         const Result<std::vector<AudioDeviceInfo>>& listing);

}  // namespace tsl::app
