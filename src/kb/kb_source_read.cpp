/*
 * Reads a source's folder into documents and opens single documents from earlier reads. Both
 * public readers share one routine, which resolves the folder, checks it against the whitelist,
 * walks it, and checks the whitelist again before it hands anything out. The session reader also
 * records the files in the open list, and opening a document later depends on that record.
 */
#include "kb/kb_source_read.h"

#include "kb/kb_folder_guard.h"
#include "kb/kb_ignore_rules.h"
#include "kb/kb_paths.h"

#include <fmt/format.h>

#include <chrono>

namespace tsl::kb {
namespace {

Result<KbSourceRead> read_source(KbWhitelist& whitelist, const KbSourceSpec& spec,
                                 KbOpenList* open_list, bool enabled, const KbWalkLimits& limits) {
    auto folder = resolve_source_folder(spec);
    if (!folder) {
        return fail(std::string(reason_text(folder.error())));
    }
    // The resolved folder is looked up, not the configured text, so a link is judged by the folder
    // it leads to.
    if (!whitelist.contains(*folder)) {
        return fail(fmt::format(
            "'{}' is not on this session's knowledge-base whitelist — pick the folder again",
            spec.label));
    }
    // The clock starts after the folder checks, so the elapsed time covers building the ignore
    // rules and the walk.
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> rule_strings = builtin_ignore_rules(*folder);
    // The source's own rules are appended to the built-in ones and compiled with them as one list.
    rule_strings.insert(rule_strings.end(), spec.ignore.begin(), spec.ignore.end());
    const auto rules = compile_ignore_rules(rule_strings);

    KbSourceRead read;
    auto walked = walk_kb_folder(*folder, rules, read.stats, limits);
    read.stats.elapsed_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());
    read.id = spec.id;
    read.label = spec.label;
    read.path = folder->native();
    read.docs = std::move(walked.docs);

    // The folder may have been revoked during the walk, so it is looked up again. Recording
    // happens inside the same callback, under the whitelist lock, so no revocation can fall
    // between the check and the record.
    const bool still_admitted = whitelist.with_entries([&](const KbWhitelist::Entries& entries) {
        if (!entries.contains(folder->native())) {
            return false;
        }
        if (open_list != nullptr) {
            std::vector<std::string> shown;
            shown.reserve(read.docs.size());
            // The documents were moved out of the walk result above, so their paths are taken from
            // the read.
            for (const auto& document : read.docs) {
                shown.push_back(document.uri);
            }
            open_list->record_read(spec.id, walked.files, enabled, shown);
        }
        return true;
    });
    // The documents already read are dropped with the local result, and the open list has not been
    // touched.
    if (!still_admitted) {
        return fail(
            fmt::format("'{}' was removed from the knowledge sources while it was being "
                        "read — nothing from it was kept",
                        spec.label));
    }
    return read;
}

}  // namespace

Result<KbSourceRead> read_source_for_session(KbWhitelist& whitelist, const KbSourceSpec& spec,
                                             KbOpenList& open_list, bool enabled,
                                             const KbWalkLimits& limits) {
    return read_source(whitelist, spec, &open_list, enabled, limits);
}

Result<KbSourceRead> read_source_for_cli(KbWhitelist& whitelist, const KbSourceSpec& spec,
                                         const KbWalkLimits& limits) {
    return read_source(whitelist, spec, nullptr, spec.enabled, limits);
}

Status open_document_if_listed(const KbOpenList& open_list, platform::DocumentOpener& opener,
                               std::string_view path) {
    // The page names a file by the path it was shown; for a name that is not UTF-8 that text is
    // not the file's own bytes, so the file the read listed under it is the one to open.
    const auto listed = open_list.listed_file(path);
    // A path that no read listed is resolved as given, and the checks below still apply to it.
    auto canonical = canonical_path(listed ? listed->native() : std::string(path));
    if (!canonical) {
        return fail("the file no longer exists");
    }
    // The name is checked after links are resolved: a link "notes.md" that leads to "run.sh" is
    // refused.
    if (!is_kb_document_path(canonical->native())) {
        return fail("only .md and .txt knowledge-base files can be opened");
    }
    if (!open_list.is_listed(*canonical)) {
        return fail("the file is not in the knowledge base");
    }
    // The opener gets the same resolved path that passed the checks, not the text the page sent.
    return opener.open(*canonical);
}

}  // namespace tsl::kb
