#pragma once
// Matching the running executable against a list of pinned notification-area entries, as a
// desktop records which icons the user keeps next to the clock: an entry names the executable
// by its full path or by a known folder's GUID in braces followed by the rest of the path.
// Pure; thread-safe.
#include <string>
#include <string_view>
#include <vector>

namespace tsl::tray {

struct PinnedEntry {
    std::string executable_path;
    bool promoted = false;
};

/// Every "/" turned into "\", full Unicode lower-casing, a leading "\\?\" removed.
std::string normalize_exe_path(std::string_view text);

/// True at the first promoted entry that names `executable_path`: an entry "{GUID}\rest" matches
/// a path that ends with "\rest", any other entry matches the same path (both normalised).
bool exe_matches_pinned_entry(const std::vector<PinnedEntry>& entries,
                              std::string_view executable_path);

}  // namespace tsl::tray
