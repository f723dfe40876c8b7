#pragma once
// The death watch of the bundled broker: a detached thread that notices at once when the broker
// process the slot holds ends without being asked to (not by the exit stop, not taken out by a
// provider switch), reaps it, prints "[app] the bundled broker exited ({code or signal});
// starting a new one" and starts a replacement for the active provider, pausing between failed
// tries for as long as the application runs. Until a replacement is ready the slot is pending,
// so `broker_url` waits as it does at start-up. Holds the state weakly: it ends once the state
// is gone or the exit stop was asked. Thread-safe.
#include "broker/broker_state.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tsl::broker {

/// The launch record of the active provider at the moment a replacement starts.
using ReplacementSpec = std::function<BrokerLaunchSpec()>;

/// The pauses after the failed tries of a replacement; the last one repeats.
std::vector<std::chrono::milliseconds> default_restart_pauses();

struct BrokerWatchOptions {
    BrokerStartOptions start{};
    std::vector<std::chrono::milliseconds> restart_pauses = default_restart_pauses();
};

/// Starts the watch thread. Fails when the thread cannot be created.
Status start_broker_watch(const std::shared_ptr<BrokerState>& state, ReplacementSpec spec,
                          BrokerWatchOptions options = {});

}  // namespace tsl::broker
