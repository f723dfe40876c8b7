#pragma once
// The desktop's active window as the window manager announces it (_NET_ACTIVE_WINDOW on the
// root window of the X11 display). Event-loop thread only.
#include <cstdint>
#include <optional>

namespace tsl::platform::desktop::gtk {

/// The active window's X11 id; none when the window manager does not say or off X11.
std::optional<std::uint64_t> active_desktop_window();
/// Asks the window manager to activate `window`; false when it could not be asked.
bool activate_desktop_window(std::uint64_t window);

}  // namespace tsl::platform::desktop::gtk
