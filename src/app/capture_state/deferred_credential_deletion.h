#pragma once
// Carrying out queued provider-credential deletions once a session has ended: the body of the
// detached thread the capture-state publisher starts each time it publishes Stopped. Takes the
// "provider hand-off" lock (before the provider state mutex), so it waits for a running provider
// switch and a session start waits for it.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "provider/provider_state.h"

#include <functional>

namespace tsl::app {

/// With the hand-off lock held: when no session is active, no transcription model hand-off runs
/// and the capture state is still Stopped, runs the queued deletions and prints "[app] deferred
/// provider credential deletion failed: {}" when they fail. Does nothing when the lock is
/// poisoned or a check fails. A poisoned capture-state mutex is fatal.
void run_deferred_credential_deletion(AppState& app_state, provider::ProviderState& providers);

/// The same as the body of a thread, for the application's managed states: it holds those two
/// states and not the application, which may then end on its owner's thread while the body runs.
/// None when either state is missing.
std::function<void()> deferred_credential_deletion_thread(AppHandle& app);

}  // namespace tsl::app
