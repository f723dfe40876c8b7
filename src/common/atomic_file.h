#pragma once
// Whole-file replacement that never leaves a half-written target: the text goes to a fresh
// temporary file beside the target (common/temporary_file.h), is flushed to disk and renamed over
// the target, then the folder is flushed. Safe to call from any thread; callers serialise writers
// of the same file themselves: the files the program keeps under their lock (common/file_lock.h),
// which every process takes.
#include "common/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tsl {

/// Which step of an atomic write failed, the path it was working on (the folder, the lock file,
/// the temporary file or the target) and the system's error text.
struct AtomicWriteFailure {
    enum class Step { CreateFolder, Lock, WriteTemporary, Replace };
    Step step = Step::WriteTemporary;
    std::filesystem::path path;
    std::string reason;
};

/// The name of the temporary file beside the target.
enum class TemporaryName {
    /// "<target>.tmp", replacing whatever an earlier write left there: the files the program
    /// keeps, only while holding the target's FileLock (replace_locked_file), so that no other
    /// process's save is at that name.
    Fixed,
    /// "<target>.<16 hex>.tmp", a name nobody holds, with nothing beside it removed: outputs the
    /// user names.
    Unique,
};

/// Creates the parent folder and its missing ancestors (private: mode 0700), writes `text` to a
/// fresh temporary file beside the target (mode 0600) and moves it over the target. On failure
/// the target is left as it was and the temporary file is removed; no other file is touched
/// than a stale one at the fixed name.
tl::expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                               std::string_view text,
                                                               TemporaryName naming);

/// replace_file_atomically with the failure as an error chain ("writing '...'", cause).
Status write_file_atomically(const std::filesystem::path& target, std::string_view text,
                             TemporaryName naming);

}  // namespace tsl
