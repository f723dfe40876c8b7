#pragma once
// Reading one configured source and opening one of its documents: the guard checks around the
// bounded walk, and the refusals before the opener runs. Safe to call from several threads at
// once; the whitelist lock is held only for the two short checks (and, for a desktop read, while
// the files are recorded in the open list), never during the walk or while a file is opened.
#include "common/error.h"
#include "kb/kb_folder_walk.h"
#include "kb/kb_records.h"
#include "kb/kb_states.h"
#include "platform/opener/document_opener.h"

#include <string_view>

namespace tsl::kb {

/// Reads the source's folder and, unless the folder was revoked during the walk, records its files
/// in the open list (switched on or off as `enabled` says). Fails with a text for the user.
Result<KbSourceRead> read_source_for_session(KbWhitelist& whitelist, const KbSourceSpec& spec,
                                             KbOpenList& open_list, bool enabled,
                                             const KbWalkLimits& limits = {});

/// The same read without an open list (the command-line mode).
Result<KbSourceRead> read_source_for_cli(KbWhitelist& whitelist, const KbSourceSpec& spec,
                                         const KbWalkLimits& limits = {});

/// Opens `path` with `opener` when it is a document that an enabled source's last read returned.
/// Refuses, in this order: a path that does not resolve, a name that is not .md or .txt, a file
/// not on the open list. The opener's own failure is returned unchanged.
Status open_document_if_listed(const KbOpenList& open_list, platform::DocumentOpener& opener,
                               std::string_view path);

}  // namespace tsl::kb
