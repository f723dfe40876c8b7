/*
 * Keeps the answers to two questions, each behind its own mutex: whether a folder is admitted, and
 * which files may be opened. A read of a source replaces that source's file set and its map of
 * shown paths, and a save drops the sources that left the list. The lookups then search what
 * remains, passing over sources that are switched off. New sets are built before the lock is
 * taken, so lookups wait only for moves and erasures.
 */
#include "kb/kb_states.h"

namespace tsl::kb {

bool KbWhitelist::contains(const std::filesystem::path& canonical_folder) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(canonical_folder.native());
}

void KbOpenList::record_read(const std::string& source_id,
                             const std::vector<std::filesystem::path>& files, bool enabled,
                             const std::vector<std::string>& shown) {
    std::unordered_set<std::string> set;
    set.reserve(files.size());
    for (const auto& file : files) {
        set.insert(file.native());
    }
    std::unordered_map<std::string, std::string> by_shown;
    // Stops at the shorter list. With the default empty `shown` no path is mapped, so the files
    // pass is_listed but listed_file finds none of them.
    for (std::size_t i = 0; i < shown.size() && i < files.size(); ++i) {
        const auto [it, inserted] = by_shown.emplace(shown[i], files[i].native());
        // The same file twice under one path is no conflict. Once cleared, an entry stays empty,
        // because a third file also differs from the empty text.
        if (!inserted && it->second != files[i].native()) {
            // Two files that look alike to the page: neither can be told apart by its path.
            it->second.clear();
        }
    }
    std::lock_guard lock(mutex_);
    files_[source_id] = std::move(set);
    shown_[source_id] = std::move(by_shown);
    if (enabled) {
        disabled_.erase(source_id);
    } else {
        disabled_.insert(source_id);
    }
}

void KbOpenList::retain_sources(const std::vector<KbSourceSpec>& saved) {
    std::unordered_set<std::string> saved_ids;
    std::unordered_set<std::string> switched_off;
    for (const auto& spec : saved) {
        saved_ids.insert(spec.id);
        if (!spec.enabled) {
            switched_off.insert(spec.id);
        }
    }
    std::lock_guard lock(mutex_);
    std::erase_if(files_, [&](const auto& item) { return !saved_ids.contains(item.first); });
    std::erase_if(shown_, [&](const auto& item) { return !saved_ids.contains(item.first); });
    // Replaced as a whole, so ids that left the list go too.
    disabled_ = std::move(switched_off);
}

bool KbOpenList::is_listed(const std::filesystem::path& canonical_file) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, files] : files_) {
        if (!disabled_.contains(id) && files.contains(canonical_file.native())) {
            return true;
        }
    }
    return false;
}

std::optional<std::filesystem::path> KbOpenList::listed_file(std::string_view shown) const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> found;
    for (const auto& [id, files] : shown_) {
        if (disabled_.contains(id)) {
            continue;
        }
        const auto it = files.find(std::string(shown));
        if (it == files.end()) {
            continue;
        }
        // Empty marks a clash within one source, the comparison a clash between two. Sources that
        // overlap on the same file agree, and the search goes on.
        if (it->second.empty() || (found && *found != it->second)) {
            return std::nullopt;
        }
        found = it->second;
    }
    if (!found) {
        return std::nullopt;
    }
    return std::filesystem::path(*found);
}

}  // namespace tsl::kb
