#pragma once
// The tray menu's six items (ids, action codes, texts, when each is enabled) and the tray's
// tooltip for a capture state. Pure; thread-safe.
#include "app/wire/serialised_enums.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::tray {

/// The tray icon's id.
inline constexpr std::string_view kTrayIconId = "tessaline";

/// Menu items in menu order; the value is the item's action code.
enum class TrayItem : std::uint8_t {
    Show = 0,
    WindowMode = 1,
    Resume = 2,
    Pause = 3,
    Stop = 4,
    Quit = 5,
};

inline constexpr std::array<TrayItem, 6> kTrayItems = {TrayItem::Show,   TrayItem::WindowMode,
                                                       TrayItem::Resume, TrayItem::Pause,
                                                       TrayItem::Stop,   TrayItem::Quit};

/// "show", "window-mode", "resume", "pause", "stop", "quit".
std::string_view tray_item_id(TrayItem item);

/// The item's text; only the window-mode item's depends on the mode.
std::string_view tray_item_text(TrayItem item, bool hud);

/// Whether the item is enabled in `state` (the window-mode item always in HUD mode).
bool tray_item_enabled(TrayItem item, app::CaptureState state, bool hud);

/// A separator comes before "resume" and before "quit".
bool tray_item_follows_separator(TrayItem item);

/// The action code of a menu item id; none for any other id.
std::optional<std::uint8_t> tray_menu_action(std::string_view id);

/// The tooltip of the tray icon: "Tessaline — Ready" when idle, the degraded texts of their own,
/// else `title` (the window title of the state).
std::string tray_tooltip(app::CaptureState state, app::CaptureFailure failure,
                         std::string_view title);

}  // namespace tsl::tray
