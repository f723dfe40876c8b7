#pragma once
// The device records the audio-device layer produces: one row of the device list and the
// announcement of the device a stream really opened. Both cross to the page, so they are the
// application's payload records. Plain values.
#include "app/wire/command_payloads.h"
#include "app/wire/event_payloads.h"
#include "app/wire/serialised_enums.h"

#include <string_view>

namespace tsl::audio_devices {

using app::AudioDeviceInfo;
using app::AudioDeviceKind;
using app::AudioDeviceSelection;

/// "input" or "output": the kind as it appears in messages.
std::string_view kind_word(AudioDeviceKind kind);

}  // namespace tsl::audio_devices
