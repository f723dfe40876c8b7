#pragma once
// The session's global shortcuts: claimed when a session starts (and again after a binding is
// saved during one), pressed and released through the global-shortcut service, taken out and
// released when the session leaves the listening states. Thread-safe: the last-press and
// registration mutexes of AppState are taken one at a time and never while the service
// registers or unregisters.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/capture_state/capture_state_services.h"
#include "app/desktop_integration/window_system_ports.h"

#include <optional>
#include <vector>

namespace tsl::app {

/// Registers push, pause, hide and mode, in this order, with the global-shortcut service; each
/// failure (a binding that does not parse, one another action of this session holds, one
/// another application holds, a session that ended) is logged under "[hotkey]" and only costs
/// its own action. Calling thread.
void claim_session_hotkeys(const AppHandlePtr& app);

/// The handler of one action's shortcut: a release empties the last-press slot; a press fires
/// when the slot is empty or at least 2 s old, and refreshes the slot either way, so a held key
/// fires once. Hide hides or shows the window, mode shows it first; push, pause and mode are
/// broadcast as "hotkey". Runs where the service calls it (the event-loop thread).
void on_hotkey_action(const AppHandlePtr& app, HotkeyAction action, HotkeyKeyState state);
/// The same at the monotonic instant `now_ns`.
void on_hotkey_action(const AppHandlePtr& app, HotkeyAction action, HotkeyKeyState state,
                      std::uint64_t now_ns);

/// Empties the action's last-press slot and takes its registration out; none when empty.
std::optional<HotkeyRegistration> take_hotkey_registration(AppHandle& app, HotkeyAction action);

/// take_hotkey_registration for each listed action; keeps those that held one.
std::vector<TakenHotkey> collect_session_hotkey_registrations(
    AppHandle& app, const std::vector<HotkeyAction>& actions);

/// Unregisters one shortcut: "[hotkey] {label} released", or the failure line.
void release_hotkey(AppHandle& app, HotkeyAction action, const HotkeyRegistration& registration);
/// The same with the application's global-shortcut service, which may be null (none in this
/// run).
void release_hotkey(GlobalShortcutService* service, HotkeyAction action,
                    const HotkeyRegistration& registration);

/// release_hotkey for each entry in order (the body of the short-lived release thread, which
/// holds the service and not the application).
void release_session_hotkeys_thread(GlobalShortcutService* service,
                                    const std::vector<TakenHotkey>& taken);

}  // namespace tsl::app
