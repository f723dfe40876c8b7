#pragma once
// Linear-interpolation resampling of loaded audio files to 16 kHz, and the length a loaded file
// may have. Pure functions, except that the file-rate conversion prints its progress line.
#include "common/error.h"
#include "common/input_bounds.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tsl::audio {

/// Mono samples at `source_rate_hz` as a new buffer at 16000 Hz, by linear interpolation; the
/// output holds floor(n * 16000 / rate) samples. Never fails: an empty input, or a rate of 0,
/// gives an empty output.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate_hz);

/// The rate conversion of a loaded file: samples at 16000 Hz come back as they are, silently;
/// any other rate prints "[stt] resampling {} Hz -> {} Hz (linear)" on standard error and is
/// resampled. Refuses, naming `shown_path`, a file rate below kMinFileRateHz (a few bytes that
/// declare 1 Hz would expand to hours of audio) and a conversion whose output would exceed
/// kMaxResampledSamples; nothing is printed then.
Result<std::vector<float>> convert_file_rate(std::vector<float> samples,
                                             std::uint32_t source_rate_hz,
                                             std::string_view shown_path);

/// The lowest sample rate a loaded file may declare.
inline constexpr std::uint32_t kMinFileRateHz = 4000;
/// The most samples a conversion may produce: one hour at 16 kHz.
inline constexpr std::uint64_t kMaxResampledSamples =
    std::uint64_t{bounds::kAudioFileSecondsMax} * 16000;

/// Refuses, naming `shown_path`, a file rate below kMinFileRateHz.
Status check_file_rate(std::uint32_t rate_hz, std::string_view shown_path);

/// Whether `frames` at `rate_hz` last longer than the hour a file may hold.
constexpr bool exceeds_file_length(std::uint64_t frames, std::uint64_t rate_hz) {
    return frames > std::uint64_t{bounds::kAudioFileSecondsMax} * rate_hz;
}

/// "'{path}' is longer than one hour, the most audio a file may hold".
Error file_longer_than_an_hour(std::string_view shown_path);

}  // namespace tsl::audio
