#pragma once
// A PulseAudio record stream with a main-loop thread of its own. Thread rule: play, pause and
// the destructor are called from one thread at a time; the callbacks run on the stream's thread.
#include "platform/audio/audio_host.h"

#include <memory>
#include <string>

namespace tsl::platform::audio::pulse {

/// Connects a corked record stream to `source` (a source name, or a sink's monitor for loopback),
/// asking the server for `config` (I16 or F32 samples) with a 20 ms fragment. The stream does not
/// follow its device when the device goes away: it fails instead.
Result<std::unique_ptr<AudioStream>> open_pulse_input_stream(const std::string& source,
                                                             const StreamConfig& config,
                                                             DataCallback on_data,
                                                             ErrorCallback on_error);

}  // namespace tsl::platform::audio::pulse
