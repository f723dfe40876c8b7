/*
 * Keeps a sliding window of call loudness for echo_correlation. Frames of both sources move the
 * window forward, but only loopback frames add entries, so old call levels expire even while only
 * the microphone delivers.
 */
#include "audio/level_history.h"

#include <algorithm>
#include <cmath>

namespace tsl::audio {

float level_rms(const float* samples, std::size_t count) {
    if (count == 0) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        sum += samples[i] * samples[i];
    }
    return std::sqrt(sum / static_cast<float>(count));
}

void push_level_history(LevelHistory& history, const AudioFrame& frame) {
    history.latest_end_ms = std::max(history.latest_end_ms, frame.end_ms);
    if (frame.source == kLoopbackSource) {
        // A single late frame rules out bisection, so lookups scan until the history empties.
        if (!history.entries.empty() && frame.start_ms < history.entries.back().start_ms) {
            history.in_order = false;
        }
        history.entries.push_back(
            LevelEntry{frame.start_ms, level_rms(frame.samples.data(), frame.samples.size())});
    }
    // The times are unsigned: at a latest end of 10000 the plain subtraction would wrap to a huge
    // cutoff and empty the history.
    const std::uint64_t cutoff = history.latest_end_ms >= kLevelHistoryWindowMs
                                     ? history.latest_end_ms - kLevelHistoryWindowMs
                                     : 0;
    while (!history.entries.empty() && history.entries.front().start_ms < cutoff) {
        history.entries.pop_front();
    }
    if (history.entries.empty()) {
        history.in_order = true;
    }
}

void reset_level_history(LevelHistory& history) {
    history.entries.clear();
    history.latest_end_ms = 0;
    history.previous_echo = false;
    history.in_order = true;
}

}  // namespace tsl::audio
