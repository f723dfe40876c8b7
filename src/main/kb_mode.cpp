#include "common/log.h"
#include "common/text.h"
#include "kb/kb_folder_guard.h"
#include "kb/kb_source_read.h"
#include "main/modes.h"

#include <chrono>

namespace tsl::cli {
namespace {

kb::KbSourceSpec command_line_spec(const KbArgs& args) {
    kb::KbSourceSpec spec;
    spec.id = "cli";
    spec.label = "CLI";
    spec.type = "folder";
    spec.path = args.folder;
    spec.ignore = args.ignore;
    spec.enabled = true;
    return spec;
}

}  // namespace

Status run_kb_mode(const KbArgs& args) {
    const kb::KbSourceSpec spec = command_line_spec(args);
    // A whitelist of this run's own: the folder is admitted the way the picker admits one.
    kb::KbWhitelist whitelist;
    const kb::KbSourceStatus status =
        kb::validate_and_admit({spec}, whitelist, /*claim=*/false).front();
    if (!status.available) {
        return fail(fmt::format("{}: {}", escape_control_characters(args.folder),
                                status.reason ? kb::reason_text(*status.reason) : "unavailable"));
    }

    const auto started = std::chrono::steady_clock::now();
    auto read = kb::read_source_for_cli(whitelist, spec);
    if (!read) {
        return fail(read.error());
    }
    const auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    const kb::KbReadStats& stats = read->stats;
    // File and folder names may hold any byte but "/" and NUL: they are printed escaped, so a name
    // never splits a line or sends an escape sequence to the terminal.
    log::info("[kb] {}", escape_control_characters(status.path));
    log::info("[kb] {} doc(s), {} KiB in {} ms (wall {} ms){}", stats.files_indexed,
              stats.bytes_indexed / 1024, stats.elapsed_ms, wall_ms,
              stats.truncated ? "  TRUNCATED — a cap was hit" : "");
    log::info(
        "[kb] skipped: {} folder(s) and {} file(s) by ignore rules, {} symlink, {} too large, {} "
        "unreadable",
        stats.skipped_folders, stats.skipped_files, stats.skipped_symlink, stats.skipped_too_large,
        stats.skipped_unreadable);
    for (std::size_t i = 0; i < read->docs.size() && i < 3; ++i) {
        log::info("[kb]   {} ({} bytes)", escape_control_characters(read->docs[i].doc_id),
                  read->docs[i].text.size());
    }
    if (read->docs.size() > 3) {
        log::info("[kb]   … and {} more", read->docs.size() - 3);
    }
    return {};
}

}  // namespace tsl::cli
