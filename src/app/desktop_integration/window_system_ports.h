#pragma once
// What the desktop integration asks of the window system: the global-shortcut service, the
// operations on window "main" (the records of its geometry are the desktop layer's) and the tray
// indicator. The desktop host implements them and manages each under its own type before the
// set-up step runs; without one (the headless host, the command-line modes) the rules below act
// as if there were no window, no tray and no shortcut service. Every member runs on the event-loop
// thread unless it says otherwise.
#include "common/error.h"
#include "platform/desktop/desktop_layer.h"
#include "tray/hotkey_binding.h"
#include "tray/tray_icon.h"
#include "tray/tray_menu.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::app {

enum class HotkeyKeyState { Pressed, Released };
using HotkeyHandler = std::function<void(HotkeyKeyState)>;

class GlobalShortcutService {
public:
    virtual ~GlobalShortcutService() = default;
    /// Grabs `shortcut` system-wide; `handler` runs for every press and every release of it (a
    /// key held down repeats presses). Any thread; fails with the service's reason.
    virtual Status register_shortcut(const tray::HotkeyShortcut& shortcut,
                                     HotkeyHandler handler) = 0;
    /// Any thread; fails with the service's reason.
    virtual Status unregister_shortcut(const tray::HotkeyShortcut& shortcut) = 0;
};

/// Window "main" as the hiding, tray and window-mode rules see it. Queries and operations fail
/// with the toolkit's text, or with "there is no main window" once it is gone. Positions are the
/// frame's top-left corner, sizes the area inside the frame, both in physical pixels.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimised() = 0;
    virtual Status show() = 0;
    /// Shows the window without raising it or taking the keyboard focus from the window that
    /// holds it.
    virtual Status show_without_focus() = 0;
    virtual Status hide() = 0;
    virtual Status minimise() = 0;
    virtual Status unminimise() = 0;
    /// Raises the window and gives it the keyboard focus.
    virtual Status set_focus() = 0;
    /// The window that holds the keyboard focus on the desktop; none when unknown.
    virtual std::optional<std::uint64_t> foreground_window() = 0;
    virtual Status set_foreground_window(std::uint64_t window) = 0;
    /// This window's own handle; none before it is realised.
    virtual std::optional<std::uint64_t> native_handle() = 0;
    /// Shows the state picture as the window's icon (its taskbar entry), or with none the
    /// application's own icon again.
    virtual Status set_state_icon(std::optional<tray::TrayIconKind> kind) = 0;

    /// Whether the window keeps its taskbar entry (true) or leaves the taskbar (false).
    virtual Status set_taskbar_entry(bool keep) = 0;
    virtual Result<bool> is_maximised() = 0;
    virtual Result<bool> is_decorated() = 0;
    virtual Status maximise() = 0;
    virtual Status unmaximise() = 0;
    virtual Status set_decorations(bool decorated) = 0;
    virtual Status set_always_on_top(bool on_top) = 0;
    virtual Status set_outer_position(platform::desktop::ScreenPoint position) = 0;
    virtual Status set_inner_size(platform::desktop::ScreenSize size) = 0;
    virtual Result<platform::desktop::ScreenPoint> outer_position() = 0;
    virtual Result<platform::desktop::ScreenSize> inner_size() = 0;
    /// Physical pixels per logical pixel of the window.
    virtual Result<double> scale_factor() = 0;
    /// The primary monitor; none when the display names none.
    virtual Result<std::optional<platform::desktop::MonitorInfo>> primary_monitor() = 0;
    /// The monitor that holds the window; none when no monitor does.
    virtual Result<std::optional<platform::desktop::MonitorInfo>> current_monitor() = 0;
    /// Every monitor, in the display's order.
    virtual Result<std::vector<platform::desktop::MonitorInfo>> available_monitors() = 0;

    /// Destroys the window; the event loop ends with the last window.
    virtual Status destroy() = 0;
    /// Ends the event loop; the process then exits with `code`. Any thread.
    virtual void exit_application(int code) = 0;
};

struct TrayMenuEntry {
    tray::TrayItem item;
    std::string text;
    bool enabled = false;
};

/// The tray indicator and its menu.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    /// Builds the menu with its items in order (a separator before those that follow one);
    /// `on_choice` gets the chosen item's id, and a left click on the icon is the item "show".
    virtual Status build_menu(const std::vector<TrayMenuEntry>& entries,
                              std::function<void(std::string_view id)> on_choice) = 0;
    /// Creates the icon `id` with its picture, tooltip and the built menu.
    virtual Status create_icon(std::string_view id, tray::TrayIconKind kind,
                               std::string_view tooltip) = 0;
    /// Whether the icon `id` was created.
    virtual bool has_icon(std::string_view id) = 0;
    virtual Status set_icon(tray::TrayIconKind kind) = 0;
    virtual Status set_tooltip(std::string_view tooltip) = 0;
    /// Sets an item's enabled flag, and its text when one is given.
    virtual Status set_item(tray::TrayItem item, std::optional<std::string_view> text,
                            bool enabled) = 0;
    /// Whether a tray host on the desktop shows the icon now.
    virtual bool shown_by_host() = 0;
};

}  // namespace tsl::app
