/*
 * Carries out the source-list commands by keeping the stored list, its file, the folder whitelist
 * and the open list in step. Start-up fills the stored list and claims its folders; loading and
 * checking work out statuses anew and admit nothing. Picking a folder admits it as pending, and a
 * later save turns that into a claim or, if the page released the folder, withdraws it. The
 * replies to the page are JSON text.
 */
#include "kb/kb_config_commands.h"

#include "common/log.h"
#include "common/text.h"
#include "common/unreadable_copy.h"
#include "kb/kb_folder_guard.h"
#include "kb/kb_json.h"
#include "kb/kb_paths.h"
#include "kb/kb_sources_file.h"

namespace tsl::kb {

void init_kb_config(const Result<std::filesystem::path>& config_folder, KbWhitelist& whitelist,
                    KbConfigState& config) {
    if (!config_folder) {
        log::info("[kb] no configuration directory ({}) — sources are session-only this run",
                  render_joined(config_folder.error()));
        return;
    }
    const auto file = *config_folder / kSourcesFileName;
    SourcesConfig read = read_sources_config(file);
    // These sources come from the saved file, so their folders are claimed at once rather than
    // left pending. The statuses match the sources by index, which the loop below relies on.
    const auto statuses = validate_and_admit(read.sources, whitelist, /*claim=*/true);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        if (!statuses[i].available) {
            log::info("[kb] configured source '{}' is unavailable: {}",
                      escape_control_characters(read.sources[i].label),
                      escape_control_characters(read.sources[i].path));
        }
    }
    for (const auto& issue : read.issues) {
        log::info("[kb] {} in sources.json: {}", escape_control_characters(issue.entry),
                  escape_control_characters(issue.problem));
    }
    log::info("[kb] {} configured source(s) from {}", read.sources.size(), display_path(file));
    // Comes last because the moves empty the lists that the loops and the count above still read.
    config.replace(
        KbConfigData{std::move(read.sources), std::move(read.issues), file, read.unreadable});
}

std::string load_kb_sources_command(const KbConfigState& config, const KbWhitelist& whitelist) {
    // Working on a copy lets the folder checks below run without the configuration lock.
    const KbConfigData data = config.snapshot();
    const auto statuses = validate_sources(data.sources, whitelist);
    std::optional<std::string> shown;
    std::optional<UnreadableListCopy> unreadable;
    if (data.sources_path) {
        shown = display_path(*data.sources_path);
        if (data.unreadable) {
            // The copy's path is given even before a save has made it; unreadable_kept tells the
            // two cases apart.
            unreadable = UnreadableListCopy{display_path(unreadable_copy_path(*data.sources_path)),
                                            data.unreadable_kept};
        }
    }
    return kb_config_payload_json(data.sources, statuses, data.issues, shown, unreadable);
}

std::string validate_kb_sources_command(const std::vector<KbSourceSpec>& specs,
                                        const KbWhitelist& whitelist) {
    const auto statuses = validate_sources(specs, whitelist);
    for (const auto& status : statuses) {
        if (!status.available) {
            log::info("[kb] source '{}' unavailable: {}", escape_control_characters(status.label),
                      escape_control_characters(status.path));
        }
    }
    return kb_source_statuses_json(statuses);
}

Result<std::string> save_kb_sources_command(KbConfigState& config, KbWhitelist& whitelist,
                                            KbOpenList& open_list,
                                            const std::vector<KbSourceSpec>& sources,
                                            const std::vector<std::string>& released) {
    // Held to the end, so that no second save can come between the snapshot, the file and the
    // stored list.
    const auto saving = config.lock_for_saving();
    const KbConfigData data = config.snapshot();
    if (!data.sources_path) {
        return fail("this run has no configuration directory, so the source list cannot be saved");
    }
    // The file is written before anything in memory changes: if this fails, the old list still
    // stands and its folders keep their read permission.
    auto written = write_sources_config(*data.sources_path, sources, data.sources, whitelist);
    if (!written) {
        return fail(written.error());
    }
    log::info("[kb] {} source(s) saved", sources.size());
    for (const auto& folder : revoke_unclaimed_folders(whitelist, sources, released)) {
        log::info("[kb] read permission revoked: {}",
                  escape_control_characters(display_path(folder)));
    }
    open_list.retain_sources(sources);
    config.with_data([&](KbConfigData& stored) {
        stored.sources = sources;
        // Stays true once set, so a later save with nothing to keep does not hide the earlier copy
        // from load_kb_sources_command. The start-up issues are left as they were.
        stored.unreadable_kept = stored.unreadable_kept || written->kept_unreadable.has_value();
    });
    std::optional<std::string> kept;
    if (written->kept_unreadable) {
        kept = display_path(*written->kept_unreadable);
    }
    return kb_sources_saved_json(kept);
}

// Trailing slashes are cut because filename() is empty after one: "/data/notes/" becomes
// "/data/notes" and gives "notes". The size test keeps the last slash of "/", which has no
// filename and so is its own label.
std::string suggested_label(const std::filesystem::path& folder) {
    std::string text = folder.native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    const std::filesystem::path trimmed(text);
    const auto name = trimmed.filename();
    return display_path(name.empty() ? trimmed : name);
}

Result<std::string> pick_kb_folder_command(const std::optional<std::filesystem::path>& chosen,
                                           KbWhitelist& whitelist) {
    if (!chosen) {
        log::info("[kb] folder picker cancelled");
        // Cancelling is a success whose JSON reply is null, not a failure.
        return std::string("null");
    }
    KbSourceSpec spec;
    spec.label = suggested_label(*chosen);
    spec.type = "folder";
    spec.path = chosen->native();
    // Pending, because no saved source claims the folder yet. One spec gives one status, so
    // front() below has an element.
    const auto statuses = validate_and_admit({spec}, whitelist, /*claim=*/false);
    const KbSourceStatus& status = statuses.front();
    if (!status.available) {
        return fail(std::string(status.reason ? reason_text(*status.reason) : kNoReasonText));
    }
    log::info("[kb] folder admitted: {}", escape_control_characters(status.path));
    // The path is the resolved folder but the label comes from the path as chosen, so a picked
    // link keeps its own name.
    return picked_folder_json(PickedFolder{status.path, spec.label});
}

}  // namespace tsl::kb
