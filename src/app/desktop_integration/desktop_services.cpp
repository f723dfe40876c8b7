/*
 * Forwards the capture-state publisher's calls to the integration's free functions. Where one of
 * these needs a shared handle, the member locks the weak one kept at construction and does nothing
 * once the application is gone; the other members use the reference they are given.
 */
#include "app/desktop_integration/desktop_services.h"

#include "app/desktop_integration/session_hotkeys.h"
#include "app/desktop_integration/tray_control.h"
#include "app/desktop_integration/window_presence.h"

namespace tsl::app {

std::optional<HotkeyRegistration> DesktopIntegrationServices::take_hotkey_registration(
    AppHandle& app, HotkeyAction action) {
    // The qualifier is needed: the bare name would find this member first and call it again
    // without end.
    return app::take_hotkey_registration(app, action);
}

std::function<void()> DesktopIntegrationServices::session_hotkey_release(
    AppHandle& app, std::vector<TakenHotkey> taken) {
    // The service and the list are captured by value, so the returned function can run after this
    // call without touching app.
    return [service = app.state<GlobalShortcutService>(), taken = std::move(taken)] {
        release_session_hotkeys_thread(service.get(), taken);
    };
}

void DesktopIntegrationServices::claim_session_hotkeys(AppHandle& /*app*/) {
    if (const auto handle = app_.lock()) {
        app::claim_session_hotkeys(handle);
    }
}

void DesktopIntegrationServices::sync_tray_with_capture_state(AppHandle& /*app*/,
                                                              CaptureState state,
                                                              CaptureFailure failure) {
    if (const auto handle = app_.lock()) {
        app::sync_tray_with_capture_state(handle, state, failure);
    }
}

void DesktopIntegrationServices::show_window_after_session_end(AppHandle& app) {
    app::show_window_after_session_end(app);
}

void manage_desktop_integration(const AppHandlePtr& app) {
    app->states().manage<CaptureDesktopServices>(std::make_shared<DesktopIntegrationServices>(app));
}

}  // namespace tsl::app
