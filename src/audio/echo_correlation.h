#pragma once
// Whether a finished microphone utterance is only the call audio picked up again: its loudness
// envelope (30 ms chunks) is correlated with the loopback level history at eleven lags from
// -150 to +150 ms. Not thread-safe: runs on the capture loop's thread with its history.
#include "audio/audio_frame.h"
#include "audio/level_history.h"

#include <cstdint>

namespace tsl::audio {

struct EchoVerdict {
    /// Offset of the best alignment: a chunk at t was compared with the entry near t + lag.
    std::int64_t lag_ms = 0;
    float correlation = 0.0f;
    /// What remains of the microphone envelope after the best-scaled call envelope is removed
    /// (0: fully explained).
    float residual = 1.0f;
    bool is_echo = false;
};

/// The verdict on `utterance` (its samples and start_ms are read). is_echo needs correlation
/// >= 0.92 and residual <= 0.3, or >= 0.85 and <= 0.4 right after an echo verdict; it is stored
/// as the history's previous echo on every call. Without a qualifying lag: lag 0, correlation 0,
/// residual 1.
EchoVerdict echo_correlation(LevelHistory& history, const AudioFrame& utterance);

}  // namespace tsl::audio
