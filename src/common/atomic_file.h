#pragma once
// Whole-file replacement that never leaves a half-written target: the text goes to a fresh,
// uniquely named temporary file beside the target (common/temporary_file.h), is flushed to disk
// and renamed over the target, then the folder is flushed. Safe to call from any thread; callers
// serialise writers of the same file themselves.
#include "common/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tsl {

/// Which step of an atomic write failed, the path it was working on (the folder, the temporary
/// file or the target) and the system's error text.
struct AtomicWriteFailure {
    enum class Step { CreateFolder, WriteTemporary, Replace };
    Step step = Step::WriteTemporary;
    std::filesystem::path path;
    std::string reason;
};

/// Creates the parent folder (and its ancestors), writes `text` to a fresh temporary file beside
/// the target (mode 0600) and moves it over the target. On failure the target is left as it was
/// and the temporary file is removed; no other file is touched.
tl::expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                               std::string_view text);

/// replace_file_atomically with the failure as an error chain ("writing '...'", cause).
Status write_file_atomically(const std::filesystem::path& target, std::string_view text);

}  // namespace tsl
