#pragma once
// The three managed states of the knowledge base: the folders admitted in this run, the files
// that may be opened, and the loaded source list. Each guards its data with its own mutex; where
// both are needed, the whitelist lock is taken before the open-list lock. A failure while a lock
// is held leaves the data usable: the next caller simply goes on with it.
#include "kb/kb_records.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tsl::kb {

/// One admitted folder.
struct WhitelistEntry {
    /// Pairs of (source id, path key of that source's path as written). Claimed while not empty.
    std::set<std::pair<std::string, std::string>> claimants;
    /// Admitted by the picker or the kb mode and not claimed by a saved source yet.
    bool pending = false;
};

/// The folders admitted in this run, keyed by canonical folder. Never written to disk.
class KbWhitelist {
public:
    /// True when the canonical folder is admitted. Takes the lock for this call only.
    bool contains(const std::filesystem::path& canonical_folder) const;

    /// Runs `f(entries)` under the lock; for the operations that change the map or must hold
    /// the lock across a check and a follow-up (the read's final check and recording).
    template <class F>
    decltype(auto) with_entries(F&& f) {
        std::lock_guard lock(mutex_);
        return f(entries_);
    }
    template <class F>
    decltype(auto) with_entries(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(static_cast<const Entries&>(entries_));
    }

    using Entries = std::unordered_map<std::string, WhitelistEntry>;

private:
    mutable std::mutex mutex_;
    Entries entries_;
};

/// Per source the files its last read returned, and the sources that are switched off.
class KbOpenList {
public:
    /// Replaces the source's file set; `enabled` false marks the source switched off, true
    /// switches it on again. `shown` holds, in the order of `files`, the path each file was
    /// handed to the page as (its document's `uri`), which may differ from the file's own bytes
    /// (a name that is not UTF-8) or name a link to it.
    void record_read(const std::string& source_id, const std::vector<std::filesystem::path>& files,
                     bool enabled, const std::vector<std::string>& shown = {});
    /// Drops the file sets of ids the saved list no longer holds; `disabled` becomes the ids of
    /// the saved specs that are switched off.
    void retain_sources(const std::vector<KbSourceSpec>& saved);
    /// True when some source that is not switched off has the canonical file in its set.
    bool is_listed(const std::filesystem::path& canonical_file) const;
    /// The file that a source that is not switched off handed to the page as `shown`; none when
    /// no such source lists it, or when two different files were shown alike.
    std::optional<std::filesystem::path> listed_file(std::string_view shown) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::unordered_set<std::string>> files_;
    /// Per source: the page's path of each file -> the file as recorded.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> shown_;
    std::unordered_set<std::string> disabled_;
};

/// The source list loaded at start-up, its issues and the path of the list file.
struct KbConfigData {
    std::vector<KbSourceSpec> sources;
    std::vector<ConfigIssue> issues;
    /// None when this run has no configuration directory.
    std::optional<std::filesystem::path> sources_path;
    /// The file read at start-up could not be read as a whole (SourcesConfig::unreadable).
    bool unreadable = false;
    /// A save of this run has kept such a file beside it (sources.json.unreadable).
    bool unreadable_kept = false;
};

/// The loaded source list, created empty at start-up.
class KbConfigState {
public:
    KbConfigData snapshot() const {
        std::lock_guard lock(mutex_);
        return data_;
    }
    void replace(KbConfigData data) {
        std::lock_guard lock(mutex_);
        data_ = std::move(data);
    }
    template <class F>
    decltype(auto) with_data(F&& f) {
        std::lock_guard lock(mutex_);
        return f(data_);
    }
    /// The lock of sources.json in this process: a save holds it from reading the stored list to
    /// replacing it, so saves run one at a time and the file and the stored list end as the last
    /// one left them. Taken before the configuration lock, never while holding it; the file's lock
    /// of every process is taken inside it.
    std::unique_lock<std::mutex> lock_for_saving() { return std::unique_lock(save_mutex_); }

private:
    mutable std::mutex mutex_;
    std::mutex save_mutex_;
    KbConfigData data_;
};

}  // namespace tsl::kb
