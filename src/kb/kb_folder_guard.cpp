/*
 * Decides which folders the program may read as sources. A source's path is resolved to its
 * canonical folder, and that path is the key of the whitelist entry. An entry lives as long as it
 * has a claimant, a pair of source id and path key, or is pending, meaning picked but not yet
 * saved. Admission creates entries, validation only looks them up, and revocation after a save
 * reconciles them with the new list.
 */
#include "kb/kb_folder_guard.h"

#include "common/text.h"
#include "kb/kb_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>

namespace tsl::kb {
namespace {

KbSourceReason reason_of_errno(int error) {
    return error == ENOENT ? KbSourceReason::NotFound : KbSourceReason::Unreadable;
}

}  // namespace

tl::expected<std::filesystem::path, KbSourceReason> resolve_source_folder(
    const KbSourceSpec& spec) {
    if (to_lower_ascii(trim(spec.type)) != "folder") {
        return tl::unexpected(KbSourceReason::UnsupportedType);
    }
    auto canonical = canonical_path(spec.path);
    if (!canonical) {
        return tl::unexpected(reason_of_errno(canonical.error().value()));
    }
    // Opening the folder proves that it can be listed, which its attributes alone would not show.
    if (DIR* listing = ::opendir(canonical->c_str())) {
        ::closedir(listing);
        return *canonical;
    }
    struct stat attributes {};
    // Only to name the reason for the failed open: a regular file gives NotADirectory, a folder
    // without read permission Unreadable, and one deleted in the meantime NotFound.
    if (::stat(canonical->c_str(), &attributes) != 0) {
        return tl::unexpected(reason_of_errno(errno));
    }
    return tl::unexpected(S_ISDIR(attributes.st_mode) ? KbSourceReason::Unreadable
                                                      : KbSourceReason::NotADirectory);
}

// The resolved folder replaces the path as written, unlike in unavailable_status, where there may
// be none.
KbSourceStatus available_status(const KbSourceSpec& spec, const std::filesystem::path& folder) {
    return KbSourceStatus{spec.id, spec.label, folder.native(), true, std::nullopt};
}

KbSourceStatus unavailable_status(const KbSourceSpec& spec, KbSourceReason reason) {
    return KbSourceStatus{spec.id, spec.label, spec.path, false, reason};
}

std::vector<KbSourceStatus> validate_sources(const std::vector<KbSourceSpec>& specs,
                                             const KbWhitelist& whitelist) {
    std::vector<KbSourceStatus> statuses;
    statuses.reserve(specs.size());
    for (const auto& spec : specs) {
        // Resolved afresh on each call, so a folder removed since its admission shows as not found
        // though its entry remains.
        auto folder = resolve_source_folder(spec);
        if (!folder) {
            statuses.push_back(unavailable_status(spec, folder.error()));
        } else if (whitelist.contains(*folder)) {
            statuses.push_back(available_status(spec, *folder));
        } else {
            statuses.push_back(unavailable_status(spec, KbSourceReason::NotAdmitted));
        }
    }
    return statuses;
}

KbSourceStatus admit_source_folder(const KbSourceSpec& spec, KbWhitelist& whitelist, bool claim) {
    auto folder = resolve_source_folder(spec);
    if (!folder) {
        return unavailable_status(spec, folder.error());
    }
    whitelist.with_entries([&](KbWhitelist::Entries& entries) {
        // Creates the entry or reuses the one present, so several sources can share a folder and
        // each adds its own claim.
        WhitelistEntry& entry = entries[folder->native()];
        if (claim) {
            // The claim holds the path as written, not the resolved one, so that it can equal a
            // pair from source_path_keys later, even when the path goes through a link.
            entry.claimants.emplace(spec.id, normalize_path_key(spec.path));
        } else {
            entry.pending = true;
        }
    });
    return available_status(spec, *folder);
}

std::vector<KbSourceStatus> validate_and_admit(const std::vector<KbSourceSpec>& specs,
                                               KbWhitelist& whitelist, bool claim) {
    std::vector<KbSourceStatus> statuses;
    statuses.reserve(specs.size());
    for (const auto& spec : specs) {
        statuses.push_back(admit_source_folder(spec, whitelist, claim));
    }
    return statuses;
}

// Id and path count together: when source 7 moves from /a to /b, its old claim on /a no longer
// matches and is dropped by the next revocation.
std::set<std::pair<std::string, std::string>> source_path_keys(
    const std::vector<KbSourceSpec>& specs) {
    std::set<std::pair<std::string, std::string>> keys;
    for (const auto& spec : specs) {
        keys.emplace(spec.id, normalize_path_key(spec.path));
    }
    return keys;
}

std::vector<std::filesystem::path> revoke_unclaimed_folders(
    KbWhitelist& whitelist, const std::vector<KbSourceSpec>& saved,
    const std::vector<std::string>& released) {
    const auto saved_claims = source_path_keys(saved);
    std::unordered_set<std::string> released_keys;
    for (const auto& path : released) {
        released_keys.insert(normalize_path_key(path));
    }
    // The whole reconciliation runs under one hold of the lock, so no other thread sees a folder
    // between losing its old claim and gaining its new one.
    return whitelist.with_entries([&](KbWhitelist::Entries& entries) {
        std::vector<std::filesystem::path> revoked;
        for (auto it = entries.begin(); it != entries.end();) {
            WhitelistEntry& entry = it->second;
            std::erase_if(entry.claimants,
                          [&](const auto& claim) { return !saved_claims.contains(claim); });
            const std::string folder_key = normalize_path_key(it->first);
            for (const auto& claim : saved_claims) {
                // Turns a picked folder into a claimed one. Only existing entries are visited, so
                // saving a path that was never admitted does not grant access to it.
                if (claim.second == folder_key) {
                    entry.claimants.insert(claim);
                    entry.pending = false;
                }
            }
            // A release ends only the pending state; a folder that a saved source still claims
            // stays. A pending folder that was neither saved nor released also stays.
            if (entry.pending && released_keys.contains(folder_key)) {
                entry.pending = false;
            }
            if (entry.claimants.empty() && !entry.pending) {
                // The path is copied out before erase destroys its key; erase then returns the
                // next entry, which is why the loop header does not advance.
                revoked.emplace_back(it->first);
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
        return revoked;
    });
}

}  // namespace tsl::kb
