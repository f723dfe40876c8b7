#pragma once
// The provider switch: records the new choice, replaces the running broker by one started for the
// new provider (the old one keeps running until the new one is ready) and rolls the choice back
// when the replacement fails; and the credential removal that falls back to the offline mock
// first when it removes the active provider's credential. Blocking (a broker start waits up to
// its readiness deadline); callers hold the "provider hand-off" lock around them, which is taken
// before the provider state, capture-state and broker slot mutexes.
#include "app/app_state.h"
#include "broker/broker_state.h"
#include "common/error.h"
#include "provider/provider_state.h"

#include <optional>
#include <string_view>

namespace tsl::app {

/// What a switch works on.
struct ProviderSwitchTarget {
    AppState& app;
    provider::ProviderState& providers;
    broker::BrokerState& brokers;
    broker::BrokerStartOptions start_options{};
};

/// Switches to `provider_id` with `model_id` (none: the selected or default model). Fails, in
/// this order of checks, with the session guard's text, "unknown provider selection",
/// "{display name} is selected but no customer credential is saved", the launch record's or the
/// settings save's text (nothing changed), "provider changes require the bundled local broker" or
/// the replacement's failure (both rolled back; "provider switch failed and could not be rolled
/// back: {}; {}" when the rollback fails too), or, after a switch to the offline mock that took
/// effect, "Offline Mock is active, but the previous credential could not be removed: {}".
Status switch_provider(const ProviderSwitchTarget& target, std::string_view provider_id,
                       std::optional<std::string_view> model_id);

/// Deletes the provider's stored credential; for the active provider the switch to the offline
/// mock comes first, and its failure keeps the credential. Removing another provider's
/// credential leaves the selection and the broker alone.
Status remove_credential_falling_back(const ProviderSwitchTarget& target,
                                      std::string_view provider_id);

}  // namespace tsl::app
