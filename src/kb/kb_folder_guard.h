#pragma once
// Resolving a source's folder and the admission rules of the run's folder whitelist. Every
// function takes the whitelist lock for its own step only and does its file-system calls before
// taking it. Safe to call from any thread.
#include "kb/kb_records.h"
#include "kb/kb_states.h"

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tsl::kb {

/// The canonical folder of a folder source, or why it cannot be read. Touches no shared state.
tl::expected<std::filesystem::path, KbSourceReason> resolve_source_folder(const KbSourceSpec& spec);

/// The status of a source whose folder resolved: id and label copied, the display path.
KbSourceStatus available_status(const KbSourceSpec& spec, const std::filesystem::path& folder);
/// The status of a source that cannot be read: id, label and path copied unchanged.
KbSourceStatus unavailable_status(const KbSourceSpec& spec, KbSourceReason reason);

/// One status per spec, in order; "not-admitted" for a folder the whitelist does not hold.
/// Never admits.
std::vector<KbSourceStatus> validate_sources(const std::vector<KbSourceSpec>& specs,
                                             const KbWhitelist& whitelist);

/// Admits the source's folder when it resolves: claimed by the source (`claim` true) or pending.
KbSourceStatus admit_source_folder(const KbSourceSpec& spec, KbWhitelist& whitelist, bool claim);

/// `admit_source_folder` for every spec, statuses in order.
std::vector<KbSourceStatus> validate_and_admit(const std::vector<KbSourceSpec>& specs,
                                               KbWhitelist& whitelist, bool claim);

/// The claims of a saved list: (id, path key of the path as written) for every spec.
std::set<std::pair<std::string, std::string>> source_path_keys(
    const std::vector<KbSourceSpec>& specs);

/// After a save: drops claims the saved list no longer makes, adds the claims of saved sources
/// whose path key equals a folder's own, clears `pending` of released folders, and removes and
/// returns every folder left unclaimed and not pending (in no particular order).
std::vector<std::filesystem::path> revoke_unclaimed_folders(
    KbWhitelist& whitelist, const std::vector<KbSourceSpec>& saved,
    const std::vector<std::string>& released);

}  // namespace tsl::kb
