#pragma once
// The audio device library over PulseAudio (also PipeWire through pipewire-pulse). Sources that
// are not monitors are input devices; sinks are output devices, and a sink's loopback is its
// monitor source. A device's name is the server's human-readable description. Thread-safe: every
// query opens a connection of its own and each stream runs its own main-loop thread.
#include "platform/audio/audio_host.h"

#include <memory>

namespace tsl::platform::audio::pulse {

/// A host over the server named by the environment (PULSE_SERVER, else the per-user socket).
/// The process's own one is system_audio_host() (platform/audio/system_audio_host.h), made by
/// the shared object this backend is built into.
std::unique_ptr<AudioHost> make_pulse_audio_host();

}  // namespace tsl::platform::audio::pulse
