#pragma once
// Drives the knowledge sources in the real desktop window, inside scripts/test-env: opens the
// settings sheet at its sources section with the header's Sources button, presses "Add folder"
// and chooses a folder in the GTK folder dialog by typing its path. Shared by the end-to-end test
// and the benchmark of adding a large folder.
#include "support/process.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace tsl::test {

/// Clicks the header's Sources button, then moves from the section's heading to "Add folder" and
/// presses it.
bool press_add_folder(const std::string& window);

/// Waits for the folder dialog titled "Choose a knowledge-base folder", types `folder` into its
/// location field and confirms it; false when the dialog did not show.
bool choose_folder_in_dialog(const std::filesystem::path& folder, std::chrono::milliseconds limit);

/// Writes `count` Markdown notes below `folder`, each about `words` words long; note `i` is
/// named "note-<i>.md".
void write_note_folder(const std::filesystem::path& folder, int count, int words);

}  // namespace tsl::test
