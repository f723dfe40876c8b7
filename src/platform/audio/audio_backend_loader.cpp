/*
 * Hands the file, the entry-point names and this build's interface digest to load_plugin_object(),
 * then either passes its error on unchanged or returns the host it made in a shared pointer.
 */
#include "platform/audio/audio_backend_loader.h"

#include "platform/library/plugin_library.h"

#include <utility>

namespace tsl::platform::audio {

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
