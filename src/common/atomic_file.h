#pragma once
// Whole-file replacement that never leaves a half-written target: the text goes to a sibling
// temporary file, is flushed to disk and renamed over the target, then the folder is flushed.
// Safe to call from any thread; callers serialise writers of the same file themselves.
#include "common/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tsl {

/// The sibling temporary path: "settings.json" -> "settings.json.tmp" (the extension "json.tmp").
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

/// Which step of an atomic write failed, the path it was working on (the folder, the temporary
/// file or the target) and the system's error text.
struct AtomicWriteFailure {
    enum class Step { CreateFolder, WriteTemporary, Replace };
    Step step = Step::WriteTemporary;
    std::filesystem::path path;
    std::string reason;
};

/// Creates the parent folder (and its ancestors), writes `text` to a fresh temporary file beside
/// the target (mode 0600; a stale one is removed first) and moves it over the target. On failure
/// the target is left as it was and the temporary file is removed.
tl::expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                               std::string_view text);

/// replace_file_atomically with the failure as an error chain ("writing '...'", cause).
Status write_file_atomically(const std::filesystem::path& target, std::string_view text);

/// Reads a whole file; the system's error code on failure (no_such_file_or_directory when it is
/// missing, is_a_directory for a folder).
tl::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

/// Reads a whole file. Fails with the system error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tsl
