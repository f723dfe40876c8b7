/*
 * Finds the backend file beside the executable, loads it once and keeps the outcome for the life
 * of the process. Both public functions read that one outcome, so either may be called first.
 */
#include "platform/audio/audio_backend_loader.h"
#include "platform/audio/system_audio_host.h"
#include "platform/audio/unavailable_audio_host.h"
#include "platform/library/plugin_library.h"

#include <optional>
#include <utility>

namespace tsl::platform::audio {

namespace {

struct SystemBackend {
    std::shared_ptr<AudioHost> host;
    // Why `host` is the unavailable one.
    std::optional<Error> failure;
};

SystemBackend load_backend_beside_executable() {
    auto file = plugin_file_beside_executable("audio backend", kAudioBackendFile);
    auto host = file ? load_audio_backend(*file)
                     : Result<std::shared_ptr<AudioHost>>(fail(std::move(file).error()));
    if (!host) {
        // The error is copied into the host before it is moved into `failure`; braces evaluate
        // left to right, which makes this order certain.
        return SystemBackend{make_unavailable_audio_host(host.error()), std::move(host).error()};
    }
    return SystemBackend{std::move(*host), std::nullopt};
}

const SystemBackend& system_backend() {
    // A failed load is kept as well, so later calls do not try again.
    static const SystemBackend backend = load_backend_beside_executable();
    return backend;
}

}  // namespace

Status load_system_audio_host() {
    if (const auto& failure = system_backend().failure) {
        return fail(*failure);
    }
    return {};
}

AudioHost& system_audio_host() {
    return *system_backend().host;
}

}  // namespace tsl::platform::audio
