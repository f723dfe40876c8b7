#pragma once
// Whole-file replacement that never leaves a half-written target: the text goes to a sibling
// temporary file, is flushed to disk and renamed over the target, then the folder is flushed.
// Safe to call from any thread; callers serialise writers of the same file themselves.
#include "common/error.h"

#include <filesystem>
#include <string_view>

namespace tsl {

/// The sibling temporary path: "settings.json" -> "settings.json.tmp" (the extension "json.tmp").
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

/// Creates the parent folder (and its ancestors), writes `text` beside the target and moves it
/// over the target. On failure the target is left as it was and the temporary file is removed.
Status write_file_atomically(const std::filesystem::path& target, std::string_view text);

/// Reads a whole file. Fails with the system error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tsl
