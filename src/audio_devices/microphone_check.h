#pragma once
// The microphone check: opens the preferred (or default) input device for a while and hands its
// level, at most one per 100 ms, to the caller's emitter (the page's "microphone-level"). Thread
// rule: run_microphone_check blocks its calling thread for the whole duration; the level meter runs
// on the backend's stream thread and emits from there.
#include "audio_devices/device_records.h"
#include "common/error.h"
#include "platform/audio/audio_host.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tsl::audio_devices {

inline constexpr std::chrono::seconds kMicrophoneCheckDuration{3};
inline constexpr std::uint64_t kLevelIntervalNs = 100'000'000;

/// The root mean square of every sample of the block (all channels), each converted to float,
/// clamped to [-1, 1], a non-finite sample counting as 0; at most 1. An empty block is 0.
float block_level(const platform::audio::SampleBlock& block);

/// Sends one measured level to the page; a failure is printed, never retried.
using LevelEmitter = std::function<Status(float level)>;

/// The state of the check stream's data callback.
struct LevelMeter {
    LevelEmitter emit_level;
    /// When the last measured block arrived; none before the first, which is measured at once.
    std::optional<std::uint64_t> last_measured_ns;
};

/// Measures the block and emits its level unless less than 100 ms passed since the last measured
/// block. A failed emission prints "[mic-check] emit level failed: {}".
void on_mic_check_block(LevelMeter& meter, const platform::audio::SampleBlock& block,
                        std::uint64_t now_ns);

/// Runs the check on the device chosen for `requested` (a name that is not found falls back to
/// the default, without a second attempt when the device then fails to open) and answers the
/// selection; every measured level goes to `emit_level`. Errors: the device resolution's text, "no
/// microphone device available", the configuration query's, build's or play's text, "unsupported
/// microphone sample format: {}".
Result<AudioDeviceSelection> run_microphone_check(platform::audio::AudioHost& host,
                                                  const std::optional<std::string>& requested,
                                                  std::chrono::milliseconds duration,
                                                  const LevelEmitter& emit_level);

}  // namespace tsl::audio_devices
