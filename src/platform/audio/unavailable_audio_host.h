#pragma once
// An audio backend without devices whose every use fails with the reason there is no backend: the
// process's backend in a build without one, or when the real one cannot be loaded. Thread-safe:
// it holds nothing but its reason.
#include "platform/audio/audio_host.h"

#include <memory>

namespace tsl::platform::audio {

/// default_device() answers none; devices() and build_input_stream() fail with `why`.
std::unique_ptr<AudioHost> make_unavailable_audio_host(Error why);

}  // namespace tsl::platform::audio
