/*
 * Sends a capture's device selection to the page as JSON; a failed emit is logged and not reported
 * to the caller.
 */
#include "app/session/selection_events.h"

#include "app/wire/event_payloads.h"
#include "common/log.h"

#include <utility>

namespace tsl::app {

void emit_audio_device_selection(AppHandle& app, const AudioDeviceSelection& selection) {
    if (auto emitted = app.emit(kAudioDeviceSelectionEvent, to_json(selection)); !emitted) {
        log::error("[app] emit audio-device-selection failed: {:#}", emitted.error());
    }
}

audio_devices::CaptureStreams& with_selection_observer(audio_devices::CaptureStreams& streams,
                                                       AppHandlePtr app) {
    // The lambda shares ownership of the handle, so the handle lives at least as long as this
    // observer.
    streams.observer = [app = std::move(app)](AudioDeviceSelection selection) {
        emit_audio_device_selection(*app, selection);
    };
    return streams;
}

}  // namespace tsl::app
