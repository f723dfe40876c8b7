#pragma once
// The unit of captured audio: 30 ms of 16 kHz mono samples stamped on its source's own timeline.
// A plain value; safe to move between threads.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsl::audio {

inline constexpr std::uint32_t kFrameRateHz = 16000;
inline constexpr std::size_t kFrameSamples = 480;
inline constexpr std::uint64_t kFrameMs = 30;

/// Source tags: the microphone is the speaker "user", the loopback of an output device "other".
inline constexpr std::uint8_t kMicrophoneSource = 0;
inline constexpr std::uint8_t kLoopbackSource = 1;

struct AudioFrame {
    /// kFrameSamples samples at kFrameRateHz; never clamped.
    std::vector<float> samples;
    /// Position on the source's timeline, which counts produced audio only (paused time never
    /// enters it); end_ms is start_ms + kFrameMs.
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::uint8_t source = kMicrophoneSource;
};

}  // namespace tsl::audio
