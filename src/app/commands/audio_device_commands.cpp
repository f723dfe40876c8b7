/*
 * Carries out the device listing and the microphone check, and turns both returned errors and
 * thrown exceptions into part of the reply. The listing enumerates first and takes the settings
 * mutex only to compose the payload. The check goes the other way round: it copies the preferred
 * device under the mutex, lets go of it, and then runs while levels are emitted through the
 * application handle.
 */
#include "app/commands/audio_device_commands.h"

#include "app/wire/event_payloads.h"
#include "audio_devices/device_listing.h"
#include "app/commands/device_report.h"
#include "audio_devices/microphone_check.h"
#include "common/log.h"
#include "common/text_result.h"

#include <fmt/format.h>

#include <exception>
#include <optional>

namespace tsl::app {

namespace {

// Rethrows the captured exception just to sort it by type: a std::exception gives its what() text,
// anything else the fixed text. The text is copied into the returned string, so it stays valid
// once the exception object is gone.
std::string exception_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

Status emit_microphone_level(AppHandle& app, float level) {
    return app.emit(kMicrophoneLevelEvent, microphone_level_json(level));
}

AudioSettingsPayload list_audio_devices_reply(platform::audio::AudioHost& host,
                                              AudioSettingsState& settings) {
    // Starts as an error because a value is needed before the try block; either the enumeration or
    // the catch branch replaces it.
    Result<std::vector<AudioDeviceInfo>> listing = fail("audio-device enumeration did not run");
    try {
        listing = audio_devices::collect_audio_devices(host);
    } catch (...) {
        listing = fail(fmt::format("audio-device enumeration did not finish: {}",
                                   exception_text(std::current_exception())));
    }
    if (!listing) {
        log::info("[audio] {:#}", listing.error());
    }
    // The settings code uses its data even when an earlier holder failed inside the lock.
    auto locked = settings.settings.lock();
    return list_devices_report(*locked, listing);
}

TextResult<AudioDeviceSelection> check_microphone_level_reply(platform::audio::AudioHost& host,
                                                              AppHandle& app,
                                                              AudioSettingsState& settings,
                                                              std::chrono::milliseconds duration) {
    // Copied out in its own scope so that the mutex is free during the check, which can last for
    // the whole duration. An unset preference is passed on as an empty optional.
    std::optional<std::string> input_device;
    {
        auto locked = settings.settings.lock();
        input_device = locked->preferences.input_device;
    }
    TextResult<AudioDeviceSelection> reply;
    try {
        auto checked = audio_devices::run_microphone_check(
            host, input_device, duration,
            [&app](float level) { return emit_microphone_level(app, level); });
        if (checked) {
            reply = std::move(*checked);
        } else {
            // "Failed" marks an error the check returned itself, while "did not finish" below
            // marks an exception that cut it short.
            reply = tl::unexpected(fmt::format("microphone check failed: {:#}", checked.error()));
        }
    } catch (...) {
        reply = tl::unexpected(fmt::format("microphone check did not finish: {}",
                                           exception_text(std::current_exception())));
    }
    // The meter falls back to zero after every check; a failed emission is not reported.
    (void)emit_microphone_level(app, 0.0f);
    return reply;
}

}  // namespace tsl::app
