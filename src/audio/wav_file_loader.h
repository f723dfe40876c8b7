#pragma once
// Loads a WAV file as mono 32-bit float samples at 16 kHz, converting, down-mixing and
// resampling the samples as they are read: what the load holds is its output and a fixed buffer,
// whatever the file's channels, sample size or rate. Thread-compatible: no state between calls.
#include "common/error.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace tsl::audio {

class WavReader;

/// The samples of an open file as load_wav_file gives them, its errors naming `shown_path`
/// (those of the reading: "reading int WAV '{}': {}", "reading float WAV '{}': {}").
Result<std::vector<float>> load_wav_samples(WavReader& reader, std::string_view shown_path);

/// Integer samples are divided by 2^(bits - 1), float ones taken unchanged (a NaN or infinite
/// one becomes 0), several channels averaged into one and other rates resampled linearly.
/// Errors: "opening WAV '{}': {}", "reading int WAV '{}': {}", "reading float WAV '{}': {}" (the
/// path, then the reader's text), those of check_file_rate for a rate below 4000 Hz or above
/// 768000 Hz, and file_longer_than_an_hour for a file whose output would last longer than an
/// hour: from its header (or its size) before any sample is read, else as soon as the samples
/// read pass the hour.
Result<std::vector<float>> load_wav_file(const std::filesystem::path& path);

}  // namespace tsl::audio
