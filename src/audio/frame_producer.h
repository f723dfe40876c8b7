#pragma once
// The data path of one capture stream: interleaved device blocks in, 30 ms frames of 16 kHz mono
// out to the capture's sink, stamped on the stream's source timeline. Blocks that arrive while
// the gate is paused produce nothing. Not thread-safe: a producer belongs to its stream's data
// callback; the sink, timeline and gate it holds are shared and thread-safe.
#include "audio/capture_gate.h"
#include "audio/chunk_resampler.h"
#include "audio/frame_sink.h"
#include "audio/source_timeline.h"
#include "common/error.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tsl::audio {

/// What a capture device delivers: its sample rate and channel count.
struct CaptureConfig {
    std::uint32_t sample_rate_hz = 0;
    std::uint16_t channels = 0;
};

struct FrameProducer {
    /// Device rate to 16 kHz, one channel, fixed 480-sample input chunks.
    ChunkResampler resampler;
    /// Converted 16 kHz samples not yet cut into frames; fewer than 480 between blocks.
    std::vector<float> pending_output;
    /// The current block down-mixed to mono.
    std::vector<float> mono;
    /// The current integer block converted to float.
    std::vector<float> conversion;
    SourceTimeline timeline;
    SharedFrameSink sink;
    CaptureGate gate;
    /// At least 1.
    std::uint16_t channels = 1;
    std::uint8_t source = kMicrophoneSource;
};

/// A producer for a device configuration. A reported channel count of 0 counts as 1. Fails with
/// "unsupported sample rate: 0 Hz" for a device that reports no rate.
Result<FrameProducer> make_frame_producer(const CaptureConfig& config, std::uint8_t source,
                                          SharedFrameSink sink, SourceTimeline timeline,
                                          CaptureGate gate);

/// One interleaved block of 32-bit float samples (device format "F32", taken unchanged).
void on_capture_samples(FrameProducer& producer, std::span<const float> interleaved);

/// Device formats "I16" (s / 32768), "U16" ((u - 32768) / 32768) and "F32".
void on_capture_block(FrameProducer& producer, std::span<const std::int16_t> interleaved);
void on_capture_block(FrameProducer& producer, std::span<const std::uint16_t> interleaved);
void on_capture_block(FrameProducer& producer, std::span<const float> interleaved);

}  // namespace tsl::audio
