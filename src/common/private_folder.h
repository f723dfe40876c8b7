#pragma once
// Folders only this user may enter: the program's configuration, data and export folders.
// Thread-safe.
#include "common/error.h"

#include <filesystem>

namespace tsl {

/// Creates `folder` and each missing ancestor with mode 0700; folders that exist already are
/// left as they are. Fails with the system's text ("Not a directory" where a file is in the way).
Status create_private_folders(const std::filesystem::path& folder);

}  // namespace tsl
