#pragma once
// Linear-interpolation resampling of loaded audio files to 16 kHz. Pure functions, except that
// the file-rate conversion prints its progress line.
#include "common/error.h"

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
/// resampled. Refuses, naming `shown_path`, a conversion that would grow the audio beyond what a
/// file may hold in memory once loaded (a tiny declared rate).
Result<std::vector<float>> convert_file_rate(std::vector<float> samples,
                                             std::uint32_t source_rate_hz,
                                             std::string_view shown_path);

/// The most samples a conversion may produce by up-sampling: about 4.6 hours at 16 kHz.
inline constexpr std::uint64_t kMaxResampledSamples = std::uint64_t{1} << 28;

}  // namespace tsl::audio
