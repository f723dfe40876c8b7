/*
 * Wraps reading a source and opening a document as commands: each calls the session function, logs
 * the outcome and turns it into reply text or an error.
 */
#include "kb/kb_reading_commands.h"

#include "common/log.h"
#include "common/text.h"
#include "kb/kb_json.h"
#include "kb/kb_source_read.h"

namespace tsl::kb {

std::string read_summary_line(const KbSourceRead& read) {
    const KbReadStats& s = read.stats;
    // The label is user text, so its control characters are escaped before they reach the log. The
    // size is an integer division: 1535 bytes show as 1 KiB, and anything under 1024 as 0.
    return fmt::format(
        "[kb] source '{}': {} doc(s), {} KiB, {} ms — skipped {} folder(s) / {} file(s) by ignore "
        "rules / {} symlink / {} too large / {} unreadable{}",
        escape_control_characters(read.label), s.files_indexed, s.bytes_indexed / 1024,
        s.elapsed_ms, s.skipped_folders, s.skipped_files, s.skipped_symlink, s.skipped_too_large,
        s.skipped_unreadable, s.truncated ? " — TRUNCATED, a cap was hit" : "");
}

Result<std::string> read_kb_source_command(KbWhitelist& whitelist, KbOpenList& open_list,
                                           const KbSourceSpec& spec) {
    auto read = read_source_for_session(whitelist, spec, open_list, spec.enabled);
    // A failure returns before the summary, which needs the counters of a finished read.
    if (!read) {
        return fail(read.error());
    }
    log::info("{}", read_summary_line(*read));
    return kb_source_read_json(*read);
}

Result<std::string> open_kb_document_command(const KbOpenList& open_list,
                                             platform::DocumentOpener& opener,
                                             std::string_view path) {
    auto opened = open_document_if_listed(open_list, opener, path);
    if (!opened) {
        log::info("[kb] refused to open a knowledge-base file: {}", opened.error().message());
        return fail(opened.error());
    }
    log::info("[kb] opened a knowledge-base file");
    // This is the JSON literal as text, so the reply still parses as JSON.
    return std::string("null");
}

}  // namespace tsl::kb
