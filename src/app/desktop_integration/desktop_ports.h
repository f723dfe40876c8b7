#pragma once
// What the desktop integration asks of the window system: the global-shortcut service, the
// operations on window "main" and the tray indicator. The desktop host implements them and
// manages each under its own type before the set-up step runs; without one (the headless host,
// the command-line modes) the rules below act as if there were no window, no tray and no
// shortcut service. Every member runs on the event-loop thread unless it says otherwise.
#include "common/error.h"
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

/// Window "main" as the hiding and tray rules see it. Queries fail with the toolkit's text.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimised() = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status minimise() = 0;
    virtual Status unminimise() = 0;
    /// The window that holds the keyboard focus on the desktop; none when unknown.
    virtual std::optional<std::uint64_t> foreground_window() = 0;
    virtual Status set_foreground_window(std::uint64_t window) = 0;
    /// This window's own handle; none before it is realised.
    virtual std::optional<std::uint64_t> native_handle() = 0;
    /// Shows the state picture as the window's icon (its taskbar entry), or with none the
    /// application's own icon again.
    virtual Status set_state_icon(std::optional<tray::TrayIconKind> kind) = 0;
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
