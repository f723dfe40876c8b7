#pragma once
// The bodies of the provider commands: saving and removing a credential, activating a provider
// (with the paused hand-off's generation) and acknowledging a hand-off. Errors are the texts
// that answer the page. Thread-safe: activation and removal hold the "provider hand-off" lock for
// their whole run (one switch at most); saving and acknowledging take no named lock.
#include "app/app_state.h"
#include "app/providers/provider_switch.h"
#include "app/wire/provider_payloads.h"
#include "common/error.h"
#include "provider/provider_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::app {

/// Stores the credential with the white space at both ends (line breaks included) trimmed.
/// Allowed while paused, or before listening or after a session; refuses a credential that is
/// empty after trimming ("the provider credential cannot be empty") or still holds a control
/// character ("the provider credential cannot contain control characters"), then the provider
/// state's texts. Touches neither the selection nor the broker. `credential` is wiped. Runs on the
/// window's thread, so a lock another process holds is waited for only kWindowThreadLockWait.
Status save_provider_credential(const AppState& state, provider::ProviderState& providers,
                                std::string_view provider_id, std::string& credential);

/// Under "provider hand-off": when the capture is Paused, starts a hand-off (a new generation is
/// pending, also if the switch then fails), switches, and answers the status.
Result<ProviderStatusPayload> activate_provider_worker(const ProviderSwitchTarget& target,
                                                       std::string_view provider_id,
                                                       std::optional<std::string_view> model_id);

/// Under "provider hand-off": only with no listening session, removes the credential (falling
/// back to the offline mock for the active provider) and answers the status.
Result<ProviderStatusPayload> remove_provider_credential_worker(const ProviderSwitchTarget& target,
                                                                std::string_view provider_id);

/// Clears the pending hand-off when `generation` is the pending one and the capture is not
/// Running; nothing pending: success without a change. Fails with "provider hand-off
/// acknowledgement is stale" (also when a newer hand-off starts meanwhile) or "provider hand-off
/// cannot complete while capture is running".
Status complete_provider_handoff(AppState& state, std::uint64_t generation);

}  // namespace tsl::app
