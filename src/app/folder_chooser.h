#pragma once
// The desktop's folder dialog, as the folder-picking command reaches it. The desktop host manages
// one under this type; a run without a window has none. `show` is called on the event-loop
// thread and must not block it: it calls `done` exactly once, on that thread, with the chosen
// folder, or with none when the user cancelled or the dialog went away unanswered.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tsl::app {

using FolderChoice = std::function<void(std::optional<std::filesystem::path>)>;

struct FolderChooser {
    std::function<void(const std::string& title, FolderChoice done)> show;
};

}  // namespace tsl::app
