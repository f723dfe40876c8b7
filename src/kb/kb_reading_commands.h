#pragma once
// The bodies of the page's two reading commands, run on a blocking worker thread by the command
// dispatcher (which parses the arguments and reports a task that did not finish). Each answers
// its JSON reply or the error text for the page, and prints its progress line.
#include "common/error.h"
#include "kb/kb_records.h"
#include "kb/kb_states.h"
#include "platform/opener/document_opener.h"

#include <string>
#include <string_view>

namespace tsl::kb {

/// `read_kb_source`: reads the source, records its files for opening, prints
/// "[kb] source '…': N doc(s), …" and answers the `KbSourceRead` as compact JSON. A failed read
/// answers its error text and prints nothing.
Result<std::string> read_kb_source_command(KbWhitelist& whitelist, KbOpenList& open_list,
                                           const KbSourceSpec& spec);

/// `open_kb_document`: opens a listed document with `opener`; prints "[kb] opened a
/// knowledge-base file" and answers "null", or prints the refusal and answers its text. Neither
/// line names the file.
Result<std::string> open_kb_document_command(const KbOpenList& open_list,
                                             platform::DocumentOpener& opener,
                                             std::string_view path);

/// The summary line printed after a successful read.
std::string read_summary_line(const KbSourceRead& read);

}  // namespace tsl::kb
