#pragma once
// The copy kept beside a file the program keeps when the file could not be read as a whole and a
// save is about to replace it: "<file>.unreadable", replacing an older copy of that name. Callers
// hold the file's lock (common/file_lock.h), so no other save replaces the file meanwhile. Safe to
// call from any thread.
#include "common/error.h"

#include <filesystem>
#include <optional>

namespace tsl {

/// "<target>.unreadable".
std::filesystem::path unreadable_copy_path(const std::filesystem::path& target);

/// Keeps whatever is at `target` (a file, a folder, a pipe) as unreadable_copy_path(target). A
/// hard link leaves the target in place until the new file replaces it by rename, so a crash in
/// between loses nothing; what cannot be linked (a folder) is moved aside instead. Gives the copy's
/// path, or none when nothing is at `target` (a folder on the way is missing or is a file: the
/// write that follows reports it). Fails with "could not keep {target} as {copy}: {}".
Result<std::optional<std::filesystem::path>> keep_unreadable_file(
    const std::filesystem::path& target);

}  // namespace tsl
