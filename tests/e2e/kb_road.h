#pragma once
// Drives the knowledge sources in the real desktop window, inside scripts/test-env: opens the
// settings sheet at its sources section from the header's Sources button, presses "Add folder"
// and chooses a folder in the GTK folder dialog by typing its path. Shared by the end-to-end test
// and the benchmark of adding a large folder.
#include "support/process.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace tsl::test {

/// Clicks the header's Sources button, waits for the sheet to focus the section's heading, then
/// moves back by Shift+Tab (past Close) to "Add folder" and presses it. Call while no dialog
/// covers the page.
bool press_add_folder(RunningProcess& app, const std::string& window);

/// Waits for the folder dialog titled "Choose a knowledge-base folder" and types `folder` into
/// its location field; false when the dialog did not show. The choice is not confirmed yet.
bool type_folder_in_dialog(const std::filesystem::path& folder, std::chrono::milliseconds limit);

/// Confirms the folder typed into the dialog.
bool confirm_folder_in_dialog();

/// Presses the suggestion's source badge from the keyboard: tabs from where the page last put the
/// focus (the Sources button, once the sheet closed) to the badge.
bool press_source_badge(RunningProcess& app, const std::string& window);

/// Writes `count` Markdown notes below `folder`, each `words` words long, from a fixed-seed
/// generator over a small support vocabulary; note `i` is named "note-<i>.md".
void write_note_folder(const std::filesystem::path& folder, int count, int words);

}  // namespace tsl::test
