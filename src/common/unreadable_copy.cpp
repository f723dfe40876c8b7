/*
 * Sets aside whatever stands at a path under a sibling name, by hard link or else by rename,
 * before a save overwrites it.
 */
#include "common/unreadable_copy.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tsl {

std::filesystem::path unreadable_copy_path(const std::filesystem::path& target) {
    auto kept = target;
    kept += ".unreadable";
    return kept;
}

Result<std::optional<std::filesystem::path>> keep_unreadable_file(
    const std::filesystem::path& target) {
    struct stat found {};
    // lstat does not follow links, so a dangling link still counts as something to keep.
    if (::lstat(target.c_str(), &found) != 0) {
        return std::optional<std::filesystem::path>();
    }
    // The older copy has to go first, since link() fails on an existing name.
    auto kept = unreadable_copy_path(target);
    ::unlink(kept.c_str());
    if (::link(target.c_str(), kept.c_str()) != 0 && ::rename(target.c_str(), kept.c_str()) != 0) {
        return fail(fmt::format("could not keep {} as {}: {}", target.string(), kept.string(),
                                std::error_code(errno, std::generic_category()).message()));
    }
    return std::optional<std::filesystem::path>(std::move(kept));
}

}  // namespace tsl
