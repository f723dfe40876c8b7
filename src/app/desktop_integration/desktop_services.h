#pragma once
// The desktop integration's answers to the capture-state publisher (session shortcuts, tray
// sync, showing the window after a session). Thread-safe; each member runs where the publisher
// calls it.
#include "app/app_handle.h"
#include "app/capture_state/capture_state_services.h"

#include <memory>

namespace tsl::app {

class DesktopIntegrationServices final : public CaptureDesktopServices {
public:
    /// Holds the handle weakly: the services live among the handle's own states.
    explicit DesktopIntegrationServices(std::weak_ptr<AppHandle> app) : app_(std::move(app)) {}

    std::optional<HotkeyRegistration> take_hotkey_registration(AppHandle& app,
                                                               HotkeyAction action) override;
    std::function<void()> session_hotkey_release(AppHandle& app,
                                                 std::vector<TakenHotkey> taken) override;
    void claim_session_hotkeys(AppHandle& app) override;
    void sync_tray_with_capture_state(AppHandle& app, CaptureState state,
                                      CaptureFailure failure) override;
    void show_window_after_session_end(AppHandle& app) override;

private:
    std::weak_ptr<AppHandle> app_;
};

/// Manages DesktopIntegrationServices as the publisher's CaptureDesktopServices.
void manage_desktop_integration(const AppHandlePtr& app);

}  // namespace tsl::app
