#pragma once
// Loads a WAV file as mono 32-bit float samples at 16 kHz. Thread-compatible: no state between
// calls.
#include "common/error.h"

#include <filesystem>
#include <vector>

namespace tsl::audio {

/// Integer samples are divided by 2^(bits - 1), float ones taken unchanged, several channels
/// averaged into one and other rates resampled linearly. Errors: "opening WAV '{}': {}",
/// "reading int WAV '{}': {}", "reading float WAV '{}': {}" (the path, then the reader's text).
Result<std::vector<float>> load_wav_file(const std::filesystem::path& path);

}  // namespace tsl::audio
