#include "platform/audio/audio_backend_loader.h"

#include "platform/library/plugin_library.h"
#include "platform/paths/app_directories.h"

#include <utility>

namespace tsl::platform::audio {

Result<std::filesystem::path> audio_backend_beside_executable() {
    auto folder = paths::app_resource_directory();
    if (!folder) {
        return fail(
            Error("the audio backend cannot be found").caused_by(std::move(folder).error()));
    }
    return *folder / kAudioBackendFile;
}

Result<std::shared_ptr<AudioHost>> load_audio_backend(const std::filesystem::path& file) {
    auto host = load_plugin_object<AudioHost>(
        file,
        PluginEntryPoints{"audio backend", "audio host", "audio", kAudioBackendInterfaceSymbol,
                          kAudioBackendCreateSymbol, TSL_AUDIO_BACKEND_INTERFACE});
    if (!host) {
        return fail(std::move(host).error());
    }
    return std::shared_ptr<AudioHost>(*host);
}

}  // namespace tsl::platform::audio
