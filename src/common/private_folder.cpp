/*
 * Creates a folder path from the top down by recursing into the parent first, and accepts a folder
 * that appears while it works.
 */
#include "common/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tsl {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;

Status system_failure(int code) {
    return fail(std::error_code(code, std::generic_category()).message());
}

}  // namespace

Status create_private_folders(const std::filesystem::path& folder) {
    std::error_code code;
    if (std::filesystem::is_directory(folder, code)) {
        return {};
    }
    const auto parent = folder.parent_path();
    // The recursion ends at an empty parent (a relative path) or at the root, which is its own
    // parent.
    if (!parent.empty() && parent != folder) {
        if (auto made = create_private_folders(parent); !made) {
            return made;
        }
    }
    if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) {
        return {};
    }
    // Saved at once, because later calls may overwrite errno.
    const int error = errno;
    if (error != EEXIST) {
        return system_failure(error);
    }
    // Made meanwhile by someone else, or something other than a folder is there.
    if (!std::filesystem::is_directory(folder, code)) {
        return system_failure(ENOTDIR);
    }
    return {};
}

}  // namespace tsl
