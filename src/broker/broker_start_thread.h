#pragma once
// The broker start thread of the set-up step: starts the broker without holding up the window,
// then stores the outcome in BrokerState when that is still managed (otherwise the outcome is
// dropped, which stops a started broker). Detached; thread-safe.
#include "broker/broker_state.h"

#include <functional>
#include <memory>

namespace tsl::broker {

/// Looks BrokerState up when the start has finished; null when it is not managed.
using FindBrokerState = std::function<std::shared_ptr<BrokerState>()>;

/// Gives the launch spec, on the start thread, before the start: it may wait (for the stored
/// credential's key).
using BrokerLaunchSpecSource = std::function<BrokerLaunchSpec()>;

/// Starts the detached thread. Fails when the thread cannot be created.
Status start_broker_thread(FindBrokerState find_state,
                           std::optional<std::filesystem::path> resource_path,
                           BrokerLaunchSpecSource spec_source, BrokerStartOptions options = {});

}  // namespace tsl::broker
