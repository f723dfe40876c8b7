#pragma once
// Loads an audio backend's shared object (the PulseAudio one is libtessaline-pulse.so, built
// beside the executable) and makes its AudioHost. The object and the sound-server libraries it
// needs stay loaded for the rest of the process: their threads and hosts may outlive any holder.
#include "common/error.h"
#include "platform/audio/audio_host.h"

#include <filesystem>
#include <memory>

namespace tsl::platform::audio {

inline constexpr const char* kAudioBackendFile = "libtessaline-pulse.so";

/// The shared object's entry points (C names, so the loader finds them): the digest of the
/// interface it was built from (audio_host.h and the error values it carries), and the maker of
/// its host.
inline constexpr const char* kAudioBackendInterfaceSymbol = "tsl_audio_backend_interface";
inline constexpr const char* kAudioBackendCreateSymbol = "tsl_audio_backend_create";

/// Loads the backend from `file` and makes its host. Fails with
/// "the audio backend {file} cannot be loaded" and the loader's reason when the file or one of
/// the libraries it needs is missing, or when the file was built from another version of the
/// interface.
Result<std::shared_ptr<AudioHost>> load_audio_backend(const std::filesystem::path& file);

}  // namespace tsl::platform::audio
