/*
 * Prepares the queued credential deletions on the publisher's thread and carries them out on
 * another. The managed states are collected into a closure first; when it runs, it takes the
 * hand-off lock and only then decides whether to delete.
 */
#include "app/capture_state/deferred_credential_deletion.h"

#include "app/capture_state/capture_state_services.h"
#include "app/capture_status.h"
#include "common/log.h"

namespace tsl::app {

void run_deferred_credential_deletion(AppState& app_state, provider::ProviderState& providers) {
    const auto handoff = app_state.provider_handoff_lock.lock();
    if (!handoff) {
        return;
    }
    // A new session may have begun while the lock was awaited. The hand-off flag is tested
    // separately because a paused hand-off clears session_active.
    if (app_state.session_active->load() || app_state.model_handoff_active->load() ||
        capture_state_snapshot_of(*app_state.capture_state).state != CaptureState::Stopped) {
        return;
    }
    if (auto deleted = providers.process_pending_credential_deletions(); !deleted) {
        log::error("[app] deferred provider credential deletion failed: {}",
                   render_joined(deleted.error()));
    }
}

std::function<void()> deferred_credential_deletion_thread(AppHandle& app) {
    auto app_state = app.state<AppState>();
    auto providers = app.state<provider::ProviderState>();
    if (!app_state || !providers) {
        return {};
    }
    return [app_state = std::move(app_state), providers = std::move(providers)] {
        run_deferred_credential_deletion(*app_state, *providers);
    };
}

std::function<void()> CredentialDeletionService::deferred_credential_deletion(AppHandle& app) {
    return deferred_credential_deletion_thread(app);
}

}  // namespace tsl::app
