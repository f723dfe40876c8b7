/*
 * Decides whether an executable path belongs to a promoted entry. Both paths go through
 * normalize_exe_path first, so the comparisons are plain byte comparisons. An entry that starts
 * with a braced folder is compared by its tail, any other entry as a whole.
 */
#include "tray/pinned_entry.h"

#include "kb/kb_paths.h"

#include <optional>

namespace tsl::tray {
namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";

// The part after "}\" when `entry` is "{...}\" followed by at least one character.
std::optional<std::string_view> known_folder_rest(std::string_view entry) {
    if (!entry.starts_with('{')) {
        return std::nullopt;
    }
    const std::size_t close = entry.find('}', 1);
    // The length test comes first, so that close + 1 is a valid index and the rest is never empty.
    if (close == std::string_view::npos || close + 2 >= entry.size() || entry[close + 1] != '\\') {
        return std::nullopt;
    }
    return entry.substr(close + 2);
}

}  // namespace

std::string normalize_exe_path(std::string_view text) {
    std::string slashed(text);
    for (char& c : slashed) {
        if (c == '/') {
            c = '\\';
        }
    }
    std::string lowered = kb::to_lower_unicode(slashed);
    // Tested after the slashes are turned, so "//?/C:/A.exe" also becomes "c:\a.exe".
    if (std::string_view(lowered).starts_with(kVerbatimPrefix)) {
        lowered.erase(0, kVerbatimPrefix.size());
    }
    return lowered;
}

bool exe_matches_pinned_entry(const std::vector<PinnedEntry>& entries,
                              std::string_view executable_path) {
    const std::string exe = normalize_exe_path(executable_path);
    for (const PinnedEntry& entry : entries) {
        if (!entry.promoted) {
            continue;
        }
        const std::string pinned = normalize_exe_path(entry.executable_path);
        if (const auto rest = known_folder_rest(pinned)) {
            const std::string_view path(exe);
            // The tail must start right after a backslash: "app.exe" matches "c:\x\app.exe" but
            // not "c:\x\myapp.exe".
            if (path.size() > rest->size() && path.ends_with(*rest) &&
                path[path.size() - rest->size() - 1] == '\\') {
                return true;
            }
        } else if (pinned == exe) {
            return true;
        }
    }
    return false;
}

}  // namespace tsl::tray
