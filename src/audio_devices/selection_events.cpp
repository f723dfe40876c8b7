/*
 * Publishes audio device selections to the app as JSON events. Once the observer is installed, the
 * selections it receives go through the emit function, which logs a failed emit instead of
 * returning it.
 */
#include "audio_devices/selection_events.h"

#include "app/wire/event_payloads.h"
#include "common/log.h"

#include <utility>

namespace tsl::audio_devices {

void emit_audio_device_selection(app::AppHandle& app, const AudioDeviceSelection& selection) {
    if (auto emitted = app.emit(app::kAudioDeviceSelectionEvent, app::to_json(selection));
        !emitted) {
        log::error("[app] emit audio-device-selection failed: {:#}", emitted.error());
    }
}

CaptureStreams& with_selection_observer(CaptureStreams& streams, app::AppHandlePtr app) {
    // Assigning replaces an observer installed earlier.
    streams.observer = [app = std::move(app)](AudioDeviceSelection selection) {
        emit_audio_device_selection(*app, selection);
    };
    return streams;
}

}  // namespace tsl::audio_devices
