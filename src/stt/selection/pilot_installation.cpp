/*
 * Builds the ordered list of "stt" folders to search, a known resource folder ahead of the
 * build-time one.
 */
#include "stt/selection/pilot_installation.h"

namespace tsl::stt {

std::vector<std::filesystem::path> stt_resource_roots(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::filesystem::path& build_time_root) {
    std::vector<std::filesystem::path> roots;
    if (resource_dir) {
        roots.push_back(*resource_dir / "stt");
    }
    // Equal neighbours would make one failing folder be searched twice.
    if (roots.empty() || roots.back() != build_time_root) {
        roots.push_back(build_time_root);
    }
    return roots;
}

}  // namespace tsl::stt
