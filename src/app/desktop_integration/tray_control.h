#pragma once
// The tray: built once at set-up, brought up to date by a tray sync on the event-loop thread
// (posted by the capture-state publisher on every change and by a ticker every 2 s while the
// window is out of sight), its menu actions, and the window's state icon. The sync keeps
// AppState's tray-up and overlay-shown flags, which the hiding rules rely on. Event-loop
// thread, except schedule_tray_update and the ticker (any thread).
#include "app/app_handle.h"
#include "app/capture_status.h"
#include "app/wire/serialised_enums.h"
#include "tray/tray_icon.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsl::app {

/// Managed by setup_tray once the menu is built: the six items in menu order.
struct TrayState {
    std::vector<std::uint8_t> action_codes;
};

/// The stored state and failure; Idle without AppState. A poisoned mutex is fatal.
CaptureStatus current_capture_state(AppHandle& app);

/// The tooltip of a state with its window title.
std::string current_tray_tooltip(const CaptureStatus& status);

/// Builds the menu (without it: no tray this run) and the icon (without it: no tray-up flag),
/// manages TrayState, schedules a sync and starts the ticker.
void setup_tray(const AppHandlePtr& app);

/// What a menu item (or, for 0, a left click) does: show, window-mode, resume, pause, stop,
/// quit.
void on_tray_menu(const AppHandlePtr& app, std::uint8_t action_code);

/// Re-applies every item's enabled flag for `state` and the window-mode item's text.
void relabel_tray_mode_item(AppHandle& app, CaptureState state);

/// Posts sync_tray_with_capture_state to the event-loop thread.
void schedule_tray_update(const AppHandlePtr& app, CaptureState state, CaptureFailure failure);

/// The tray sync.
void sync_tray_with_capture_state(const AppHandlePtr& app, CaptureState state,
                                  CaptureFailure failure);

/// Shows the state picture of `kind` as the window's icon, or the application icon with none;
/// true when a state picture is now shown.
bool set_taskbar_overlay(AppHandle& app, std::optional<tray::TrayIconKind> kind);

/// The ticker thread's body: every 2 s, while the tray is up and the window out of sight,
/// schedules a sync; ends when quitting or when the loop no longer takes closures.
void tray_refresh_ticker(const std::weak_ptr<AppHandle>& app);

}  // namespace tsl::app
