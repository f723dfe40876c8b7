#pragma once
// The bodies of the knowledge-base configuration: the start-up step that loads sources.json and
// admits its folders, and the page's commands that load, check and save the list and admit a
// picked folder. The command dispatcher reads the arguments, runs the bodies that touch the file
// system on a blocking worker thread and reports a body that did not finish. Each takes the
// configuration lock only to copy from it or to replace the list; a save holds the list's save
// lock throughout, so saves run one at a time. Safe from any thread.
#include "common/error.h"
#include "kb/kb_records.h"
#include "kb/kb_states.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tsl::kb {

/// The set-up step: reads sources.json in `config_folder`, admits (claims) every folder of it
/// that resolves, prints the unavailable sources, the issues and the count, and stores the list,
/// its issues and the file's path in `config`. Without a configuration folder it prints why and
/// leaves `config` empty: sources last for this run only.
void init_kb_config(const Result<std::filesystem::path>& config_folder, KbWhitelist& whitelist,
                    KbConfigState& config);

/// `load_kb_sources`: the stored list, one status per source (nothing admitted), the start-up
/// issues, the file's display path and, when the file could not be read as a whole, where the
/// next save keeps it, as the compact reply.
std::string load_kb_sources_command(const KbConfigState& config, const KbWhitelist& whitelist);

/// `validate_kb_sources`: one status per spec, in order; prints each unavailable one.
std::string validate_kb_sources_command(const std::vector<KbSourceSpec>& specs,
                                        const KbWhitelist& whitelist);

/// `save_kb_sources`: stores the list, revokes the folders it no longer claims (`released`: the
/// paths the page gave up), keeps the open list to the saved sources and replaces the stored
/// list. Answers null, or where it kept a file that could not be read as a whole. Fails with the
/// user's text, changing nothing.
Result<std::string> save_kb_sources_command(KbConfigState& config, KbWhitelist& whitelist,
                                            KbOpenList& open_list,
                                            const std::vector<KbSourceSpec>& sources,
                                            const std::vector<std::string>& released);

/// The title of the folder dialog of `pick_kb_folder`.
inline constexpr std::string_view kPickFolderTitle = "Choose a knowledge-base folder";

/// `pick_kb_folder` once the dialog has answered: null when it was cancelled, else admits the
/// chosen folder as pending and answers it with its suggested label. Fails with the reason's
/// text when the folder cannot be used.
Result<std::string> pick_kb_folder_command(const std::optional<std::filesystem::path>& chosen,
                                           KbWhitelist& whitelist);

/// The folder's own name, or the whole path for a path without one (the root).
std::string suggested_label(const std::filesystem::path& folder);

}  // namespace tsl::kb
