#pragma once
// The process's audio backend. In the full build it is the PulseAudio backend, a shared object of
// ours (libtessaline-pulse.so beside the executable) loaded on first use, so that only the modes
// that capture audio load the sound server's libraries. In the sanitizer and fuzz builds, which
// have no sound-server library, and when the shared object or a library it needs cannot be
// loaded, it is a backend without devices whose every use fails with the reason.
// Thread-safe: the backend is loaded once, by whichever thread comes first, and never changes.
#include "platform/audio/audio_host.h"

namespace tsl::platform::audio {

/// Loads the backend unless it is loaded; the reason when there is none, as
/// "the audio backend {file} cannot be loaded" with the loader's text.
Status load_system_audio_host();

/// The backend, loading it first unless it is loaded.
AudioHost& system_audio_host();

}  // namespace tsl::platform::audio
