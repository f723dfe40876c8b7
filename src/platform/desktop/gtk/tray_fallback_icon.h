#pragma once
// The indicator behind the tray icon, with its own icon for X11 trays.
//
// Without a tray service on the session bus the indicator library falls back to a status icon
// that an X11 tray manager embeds. The library's own fallback names the icon's window after the
// indicator once the window exists, which GTK can only do by taking the embedded window down and
// putting it up again; with a session bus that makes GDK report a failed assertion on standard
// error at every start. This indicator makes the same icon (its picture, its title and the menu on
// a click) without renaming it. Event-loop thread only.

// The library's header declares a few deprecated GTK types; they are not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

namespace tsl::platform::desktop::gtk {

/// An indicator of the application-status category showing `icon_name`, a PNG file named
/// "<icon_name>.png" in `icon_folder`; null when it could not be made.
AppIndicator* new_tray_indicator(const char* id, const char* icon_name, const char* icon_folder);

}  // namespace tsl::platform::desktop::gtk
