#pragma once
// The echo guard's memory of the call audio: the RMS level of every loopback frame of the last
// 33,150 ms, the latest frame end seen from either source, and the previous echo verdict. Not
// thread-safe: owned by the capture loop's thread.
#include "audio/audio_frame.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace tsl::audio {

inline constexpr std::uint64_t kLevelHistoryWindowMs = 33150;

struct LevelEntry {
    std::uint64_t start_ms = 0;
    float rms = 0.0f;
};

struct LevelHistory {
    /// One entry per loopback frame, oldest first.
    std::deque<LevelEntry> entries;
    /// The greatest frame end seen so far from either source.
    std::uint64_t latest_end_ms = 0;
    /// is_echo of the last echo_correlation on this history.
    bool previous_echo = false;
    /// True while every entry starts no earlier than the one before it; lets the correlation
    /// search by bisection instead of scanning.
    bool in_order = true;
};

/// sqrt(sum of squares / count) in single precision, summed in sample order; 0 without samples.
float level_rms(const float* samples, std::size_t count);

/// Advances the latest end (frames of both sources), appends a loopback frame's level, and
/// removes entries that start before latest end - 33,150 ms (an entry exactly at the cutoff stays).
void push_level_history(LevelHistory& history, const AudioFrame& frame);

/// Empty, latest end 0, previous echo false.
void reset_level_history(LevelHistory& history);

}  // namespace tsl::audio
