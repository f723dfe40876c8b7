#pragma once
// The desktop host's answers to the desktop integration: the global-shortcut service over X11
// key grabs, window "main" and the tray indicator, each managed under its interface's type.
// Main thread, after the host opened its window.
#include "app/desktop/desktop_host.h"

#include <memory>

namespace tsl::app::desktop {

/// Manages GlobalShortcutService, DesktopWindow and TrayHost for `host`, and has a minimise of
/// window "main" run the minimise rule.
void manage_desktop_ports(const std::shared_ptr<DesktopHost>& host);

}  // namespace tsl::app::desktop
