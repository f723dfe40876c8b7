#pragma once
// Announces the devices a capture opened to the page as "audio-device-selection" events.
// Thread-safe as far as the application handle is.
#include "app/app_handle.h"
#include "app/wire/event_payloads.h"
#include "audio_devices/capture_streams.h"

namespace tsl::app {

/// Emits "audio-device-selection" with the selection to every listener of the page. A failure
/// prints "[app] emit audio-device-selection failed: {}" on standard error.
void emit_audio_device_selection(AppHandle& app, const AudioDeviceSelection& selection);

/// Installs the observer that emits every selection of the handle, replacing an earlier one.
audio_devices::CaptureStreams& with_selection_observer(audio_devices::CaptureStreams& streams,
                                                       AppHandlePtr app);

}  // namespace tsl::app
