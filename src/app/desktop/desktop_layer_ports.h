#pragma once
// The desktop host's answers to the desktop integration, over the desktop layer: the
// global-shortcut service (key grabs), window "main" and the tray indicator, each managed under
// its interface's type; and the window-event handler. Main thread, after the host opened its
// window.
#include "app/desktop/desktop_host.h"

#include <functional>
#include <memory>

namespace tsl::app::desktop {

/// Manages GlobalShortcutService, DesktopWindow and TrayHost for `host`.
void manage_desktop_ports(const std::shared_ptr<DesktopHost>& host);

/// The window-event handler of the desktop run: moves, resizes and close requests go to
/// on_window_event.
std::function<void(WindowEvent&)> desktop_window_events(const std::weak_ptr<DesktopHost>& host);

/// What SIGINT and SIGTERM do in the desktop run: quit as the tray's Quit does.
std::function<void()> desktop_quit_signal(const std::weak_ptr<DesktopHost>& host);

}  // namespace tsl::app::desktop
