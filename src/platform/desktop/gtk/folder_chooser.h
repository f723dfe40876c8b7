#pragma once
// GTK's native file chooser in folder mode, behind DesktopLayer::choose_folder. Event-loop thread
// only.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace tsl::platform::desktop::gtk {

/// Shows the dialog titled `title`, transient for `parent` (may be null), without blocking the
/// event loop, opened in `start_in` (a folder); calls `done` once, on the event-loop thread, with
/// the chosen folder, or with none when the user cancelled or closed the dialog.
void show_folder_chooser(GtkWindow* parent, const std::string& title, const std::string& start_in,
                         std::function<void(std::optional<std::string>)> done);

/// Where the next folder dialog opens: `last_chosen` while it is still a folder, else the home
/// folder. (Left to itself the dialog opens on its list of recent files, where a typed path
/// chooses nothing.)
std::string folder_chooser_start(const std::optional<std::string>& last_chosen);

}  // namespace tsl::platform::desktop::gtk
