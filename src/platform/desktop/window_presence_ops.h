#pragma once
// The operations that hide, minimise and bring back a GTK top-level window, the desktop's
// focused window (X11's _NET_ACTIVE_WINDOW) and the window's icon. Event-loop thread only;
// failures carry a short reason.
#include "common/error.h"

#include <cstdint>
#include <optional>
#include <span>

typedef struct _GtkWidget GtkWidget;

namespace tsl::platform::desktop {

Result<bool> window_is_visible(GtkWidget* window);
/// Fails while the window has no native window yet.
Result<bool> window_is_minimised(GtkWidget* window);
/// Maps the window and raises it.
Status show_window(GtkWidget* window);
Status hide_window(GtkWidget* window);
Status minimise_window(GtkWidget* window);
Status unminimise_window(GtkWidget* window);

/// The X11 id of the window, none before it is realised or off X11.
std::optional<std::uint64_t> window_native_id(GtkWidget* window);
/// The desktop's active window; none when the window manager does not say.
std::optional<std::uint64_t> active_desktop_window();
/// Asks the window manager to activate `window`.
Status activate_desktop_window(std::uint64_t window);

/// Sets the window's icon from a 32 x 32 RGBA picture; with none, the default icon again.
Status set_window_icon(GtkWidget* window, std::optional<std::span<const std::uint8_t>> rgba);

}  // namespace tsl::platform::desktop
