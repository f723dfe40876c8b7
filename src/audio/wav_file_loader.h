#pragma once
// Loads a WAV file as mono 32-bit float samples at 16 kHz. Thread-compatible: no state between
// calls.
#include "common/error.h"

#include <filesystem>
#include <vector>

namespace tsl::audio {

class WavReader;

/// Every sample of an open file as a float: integer samples divided by 2^(bits - 1), float
/// samples unchanged except that a NaN or infinite one becomes 0; still interleaved. The error is
/// the reader's text.
Result<std::vector<float>> read_wav_samples_as_float(WavReader& reader);

/// Integer samples are divided by 2^(bits - 1), float ones taken unchanged (a NaN or infinite
/// one becomes 0), several channels
/// averaged into one and other rates resampled linearly. Errors: "opening WAV '{}': {}",
/// "reading int WAV '{}': {}", "reading float WAV '{}': {}" (the path, then the reader's text).
Result<std::vector<float>> load_wav_file(const std::filesystem::path& path);

}  // namespace tsl::audio
