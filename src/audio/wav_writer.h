#pragma once
// Writes mono 16 kHz WAV files: 32-bit float with the 68-byte extensible header, or 16-bit PCM
// with the plain 44-byte header. A file is written to a fresh temporary file beside the target
// (mode 0600, common/temporary_file.h) and renamed over the target once whole, so a writer that
// refuses or fails leaves an existing target as it was; a device or a pipe is written in place.
// Thread-compatible: no state between calls.
#include "common/error.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tsl::audio {

/// Writes the samples unchanged. Errors: "creating WAV '{}'", "writing WAV '{}'" or
/// "finalizing WAV '{}'" over the system's text.
Status write_wav_f32(const std::filesystem::path& path, std::span<const float> samples);

/// Writes each sample limited to [-1, 1], times 32767, rounded half away from zero (NaN gives
/// 0). Errors: "creating PCM16 WAV '{}'", "writing PCM16 WAV '{}'", "finalizing PCM16 WAV '{}'".
Status write_wav_i16(const std::filesystem::path& path, std::span<const float> samples);

/// write_wav_i16 into a new, empty file open for writing at `fd`, which the caller created and
/// flushes, closes and names; the errors name `shown`.
Status write_wav_i16_to(int fd, std::span<const float> samples, const std::string& shown);

/// The 16-bit value write_wav_i16 stores for one sample.
std::int16_t pcm16_from_float(float sample);

}  // namespace tsl::audio
