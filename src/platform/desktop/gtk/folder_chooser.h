#pragma once
// GTK's native file chooser in folder mode, behind DesktopLayer::choose_folder. Event-loop thread
// only.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace tsl::platform::desktop::gtk {

/// Shows the dialog titled `title`, transient for `parent` (may be null), without blocking the
/// event loop; calls `done` once, on the event-loop thread, with the chosen folder, or with none
/// when the user cancelled or closed the dialog.
void show_folder_chooser(GtkWindow* parent, const std::string& title,
                         std::function<void(std::optional<std::string>)> done);

}  // namespace tsl::platform::desktop::gtk
