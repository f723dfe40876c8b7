#pragma once
// Builds the provider status record from the catalogue and the provider state, and the status the
// provider commands answer: the three session predicates and the pending hand-off generation
// added. Thread-safe: reads ProviderState through its own operations (each under its mutex) and
// the capture state under the capture-state mutex; holds no lock of its own.
#include "app/app_state.h"
#include "app/wire/provider_payloads.h"
#include "common/error.h"
#include "provider/provider_catalogue.h"
#include "provider/provider_state.h"

namespace tsl::app {

/// One row of the status: the catalogue row's fields, whether a credential is stored (any store
/// failure reads as false), the row's selected model, and whether a stored credential only waits
/// for the desktop's keyring, all as `read` has them.
ProviderAvailability provider_status_entry(const provider::ProviderState::StatusRead& read,
                                           const provider::ProviderCatalogEntry& row);

/// The status without a hand-off generation, read waiting at most kWindowThreadLockWait (it is
/// made on the window's thread). Fails with "unknown provider selection" when the selected
/// provider is not in the catalogue, or with "another change of the provider credentials is
/// still running" while another operation holds the provider state past that wait.
Result<ProviderStatusPayload> build_provider_status(provider::ProviderState& providers,
                                                    bool can_change, bool can_reconfigure_active,
                                                    bool can_edit_credential);

/// The status as the provider commands answer it: the predicates computed just before the build,
/// and the pending hand-off generation (none when it is 0).
Result<ProviderStatusPayload> current_provider_status(const AppState& state,
                                                      provider::ProviderState& providers);

}  // namespace tsl::app
