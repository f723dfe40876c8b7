#pragma once
// The process's audio backend: PulseAudio in the full build; in the sanitizer and fuzz builds,
// which have no sound-server library, a backend without devices whose every use fails.
// Thread-safe: the host holds no state of its own.
#include "platform/audio/audio_host.h"

namespace tsl::platform::audio {

AudioHost& system_audio_host();

}  // namespace tsl::platform::audio
