#pragma once
// Finds the whisper model beside the program for the Whisper/cloud route: the application's
// resource directory first, then the working directory. Thread-safe (reads file metadata only).
#include "common/error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tsl::stt {

inline constexpr const char* kWhisperModelRelativePath = "models/ggml-base.bin";

/// The first place whose path exists (any kind of file) and can be handed to whisper.cpp; else
/// the error "whisper model 'models/ggml-base.bin' not usable. Looked in — ..." listing each
/// place with its status. `resource_dir` absent: only the working directory is searched.
Result<std::string> find_whisper_model(const std::optional<std::filesystem::path>& resource_dir);

}  // namespace tsl::stt
