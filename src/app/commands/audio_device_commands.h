#pragma once
// The bodies of the page commands `list_audio_devices` and `check_microphone_level`, run on a
// thread of the blocking-task pool. Thread-safe: the settings are read under their mutex.
#include "app/app_handle.h"
#include "app/audio_settings_state.h"
#include "app/wire/command_payloads.h"
#include "audio_devices/device_records.h"
#include "common/text_result.h"
#include "platform/audio/audio_host.h"

#include <chrono>
#include <string>

#include <tl/expected.hpp>

namespace tsl::app {

/// Emits "microphone-level" with `level` (a bare number; null when not finite).
Status emit_microphone_level(AppHandle& app, float level);

/// Lists every device and composes the reply with the stored settings. A failed listing (also
/// one that did not finish: "audio-device enumeration did not finish: {}") is printed as
/// "[audio] {}" and becomes the reply's issue; it never fails the command.
AudioSettingsPayload list_audio_devices_reply(platform::audio::AudioHost& host,
                                              AudioSettingsState& settings);

/// Runs the microphone check on the preferred input device and then emits the final
/// "microphone-level" of 0.0, whatever the outcome. Answers the selection, or
/// "microphone check failed: {:#}", or "microphone check did not finish: {}".
TextResult<AudioDeviceSelection> check_microphone_level_reply(platform::audio::AudioHost& host,
                                                              AppHandle& app,
                                                              AudioSettingsState& settings,
                                                              std::chrono::milliseconds duration);

}  // namespace tsl::app
