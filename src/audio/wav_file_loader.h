#pragma once
// Loads a WAV file as mono 32-bit float samples at 16 kHz. Thread-compatible: no state between
// calls.
#include "common/error.h"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <vector>

namespace tsl::audio {

class WavReader;

/// Every sample of an open file (at most `max_samples`) as a float: integer samples divided by
/// 2^(bits - 1), float samples unchanged except that a NaN or infinite one becomes 0; still
/// interleaved. The error is the reader's text.
Result<std::vector<float>> read_wav_samples_as_float(
    WavReader& reader, std::size_t max_samples = std::numeric_limits<std::size_t>::max());

/// Integer samples are divided by 2^(bits - 1), float ones taken unchanged (a NaN or infinite
/// one becomes 0), several channels
/// averaged into one and other rates resampled linearly. Errors: "opening WAV '{}': {}",
/// "reading int WAV '{}': {}", "reading float WAV '{}': {}" (the path, then the reader's text),
/// and file_longer_than_an_hour for a file whose header (or data) lasts longer than an hour,
/// refused before its samples are read.
Result<std::vector<float>> load_wav_file(const std::filesystem::path& path);

}  // namespace tsl::audio
