#pragma once
// What the capture-state publisher asks of the desktop integration (session shortcuts, tray,
// window) and of the provider credentials, as small interfaces whose defaults do nothing (the
// credential deletion's default carries the deletion out). The
// subsystems that own those things register their implementation as a managed state under the
// interface's own type (states().manage<CaptureDesktopServices>(...)) before the first
// publication; without one the publisher uses the defaults. Implementations must be safe to call
// from any thread: each member says on which thread the publisher calls it.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/wire/serialised_enums.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tsl::app {

/// One session shortcut taken out of AppState for release.
struct TakenHotkey {
    HotkeyAction action = HotkeyAction::Push;
    HotkeyRegistration registration;
    bool operator==(const TakenHotkey&) const = default;
};

class CaptureDesktopServices {
public:
    virtual ~CaptureDesktopServices() = default;

    /// Clears the action's last-press time and takes its registration out of AppState, under
    /// the session-shortcut registration mutex; none when the slot is empty. Publisher's thread.
    virtual std::optional<HotkeyRegistration> take_hotkey_registration(AppHandle& app,
                                                                       HotkeyAction action) {
        (void)app;
        (void)action;
        return std::nullopt;
    }

    /// The work that unregisters the taken shortcuts with the global-shortcut service and logs
    /// each outcome; none when there is nothing to do. Publisher's thread; the work runs on a
    /// detached thread of its own and holds what it needs of the application, never the
    /// application itself, so that the application never ends on that thread.
    virtual std::function<void()> session_hotkey_release(AppHandle& app,
                                                         std::vector<TakenHotkey> taken) {
        (void)app;
        (void)taken;
        return {};
    }

    /// Registers the session's shortcuts (push, pause, hide, mode) from the stored bindings and
    /// stores each registration in AppState; a session that is no longer live gets none. Called
    /// by the session start on its worker thread once the capture thread runs; the outcome is
    /// only logged.
    virtual void claim_session_hotkeys(AppHandle& app) { (void)app; }

    /// Draws the tray icon, tooltip and taskbar overlay for the state. Event-loop thread.
    virtual void sync_tray_with_capture_state(AppHandle& app, CaptureState state,
                                              CaptureFailure failure) {
        (void)app;
        (void)state;
        (void)failure;
    }

    /// Shows the main window when it is hidden or minimised. Event-loop thread.
    virtual void show_window_after_session_end(AppHandle& app) { (void)app; }
};

class CredentialDeletionService {
public:
    virtual ~CredentialDeletionService() = default;

    /// The work that carries out the queued provider-credential deletions once no session is
    /// active (it takes the "provider hand-off" lock itself): deferred_credential_deletion_thread.
    /// Publisher's thread; the work runs on a detached thread of its own and, like the session
    /// shortcuts' release, never holds the application itself.
    virtual std::function<void()> deferred_credential_deletion(AppHandle& app);
};

}  // namespace tsl::app
