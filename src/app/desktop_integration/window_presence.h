#pragma once
// Hiding, minimising and showing window "main" so that something in sight always shows the
// capture state of a live session: the window, the tray icon a tray host shows, or the state
// picture as the window's icon on its taskbar entry. Event-loop thread; no lock of its own
// (AppState's flags are atomic; ending a session takes the session's own locks).
#include "app/app_handle.h"
#include "tray/window_visibility.h"

namespace tsl::app {

class DesktopWindow;

/// What the window answers about itself; a failed query is unknown.
tray::WindowSight sight_of(DesktopWindow& window);

/// Unminimises and shows the window ("[window] shown"); with `give_focus_back` in HUD mode the
/// window that had the focus gets it back. False when showing failed.
bool show_main_window(AppHandle& app, bool give_focus_back);

/// Shows the window (keeping the focus where it is in HUD mode) when it is out of sight.
void show_window_for_hotkey(AppHandle& app);

/// After a session ended: shows the window when it is out of sight.
void show_window_after_session_end(AppHandle& app);

/// The hide shortcut: shows an out-of-sight window; during a live session hides it when the
/// tray carries the state, else minimises it when the window's state icon does, else refuses.
void hide_main_window(const AppHandlePtr& app);

/// After a resize: a window the user minimised goes to the tray when the tray carries the state;
/// when nothing carries a live session's state, the window comes back or the session ends.
void minimize_to_tray(const AppHandlePtr& app);

/// Brings an out-of-sight window back; when that fails, ends the session rather than listening
/// invisibly.
void end_session_unseen(const AppHandlePtr& app);

/// The tray probe: the tray is up and its icon takes the tooltip of the current state.
bool refresh_tray_now(const AppHandlePtr& app);

/// Whether a tray host on the desktop shows this program's icon.
bool tray_icon_is_promoted(AppHandle& app);

/// The tray can carry the state: the probe answers, then a host shows the icon.
bool tray_can_carry_state(const AppHandlePtr& app);

/// WindowModeState is managed and its mode is HUD.
bool main_window_is_hud(AppHandle& app);

}  // namespace tsl::app
