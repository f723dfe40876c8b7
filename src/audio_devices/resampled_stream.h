#pragma once
// Builds a capture stream whose data path turns the device's interleaved blocks into 16 kHz
// frames for the capture's sink (microphone, or loopback on an output device). Thread rule: the
// stream's callbacks run on the backend's thread and own the frame producer.
#include "audio/capture_gate.h"
#include "audio/frame_sink.h"
#include "audio/source_timeline.h"
#include "common/error.h"
#include "platform/audio/audio_host.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tsl::audio_devices {

/// Set, on the backend's thread, once the sound server has ended the stream for good.
using StreamEndedFlag = std::shared_ptr<std::atomic<bool>>;

/// A stream that is not yet playing. Fails with "unsupported sample format: {}" for formats other
/// than I16, U16 and F32 (nothing is built), or with the backend's build error. Errors the running
/// stream reports are printed as "[capture] stream error: {}"; one that ended the stream also sets
/// `ended`.
Result<std::unique_ptr<platform::audio::AudioStream>> build_resampled_input_stream(
    platform::audio::AudioHost& host, const platform::audio::AudioDevice& device,
    const platform::audio::StreamConfig& config, std::uint8_t source, audio::SharedFrameSink sink,
    audio::SourceTimeline timeline, audio::CaptureGate gate, StreamEndedFlag ended);

}  // namespace tsl::audio_devices
