#pragma once
// Loads an audio file, WAV or MP3 as its extension says, as mono 32-bit float samples at 16 kHz.
// Thread-compatible: no state between calls.
#include "common/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tsl::audio {

/// The text after the last dot of the path's file name; none for a name without a dot, a name
/// whose only dot is its first character, or an extension that is not valid UTF-8.
std::optional<std::string> file_name_extension(const std::filesystem::path& path);

/// Chooses the reader by extension ("wav" or "mp3", any letter case; the content is never
/// sniffed). Errors: "audio file has no extension: '{}'", "unsupported audio extension '.{}' for
/// '{}'; expected WAV or MP3", those of load_wav_file and load_mp3_file, and "not enough memory
/// to load the audio file '{}'" when memory runs out on the way.
Result<std::vector<float>> load_audio_file(const std::filesystem::path& path);

}  // namespace tsl::audio
