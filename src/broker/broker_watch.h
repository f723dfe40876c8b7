#pragma once
// The watch of the bundled broker: a detached thread that notices at once when the broker process
// the slot holds ends without being asked to (not by the exit stop, not taken out by a provider
// switch), and, every few seconds, whether it still answers its health check; a broker that has
// ended is reaped ("[app] the bundled broker exited ({code or signal}); starting a new one"), one
// that missed the check several times in a row is killed by its id and reaped ("[app] the
// bundled broker stopped answering; ending it and starting a new one"). Either way a replacement
// starts for the active provider, pausing between failed tries for as long as the application
// runs; a provider switch may take over from it at any time. Until a replacement is ready the
// slot is pending, so `broker_url` waits as it does at start-up. Holds the state weakly: it ends
// once the state is gone or the exit stop was asked. Thread-safe.
#include "broker/broker_state.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tsl::broker {

/// The launch record of the active provider at the moment a replacement starts.
using ReplacementSpec = std::function<BrokerLaunchSpec()>;

/// The pauses after the failed tries of a replacement; the last one repeats.
std::vector<std::chrono::milliseconds> default_restart_pauses();

/// How the watch asks the held broker whether it still answers.
struct LivenessCheck {
    /// The time between two checks while the broker answers.
    std::chrono::milliseconds every{std::chrono::seconds(2)};
    /// How long one check waits for the answer.
    std::chrono::milliseconds answer_within{std::chrono::seconds(3)};
    /// Checks left unanswered in a row that make a hang.
    int misses = 2;
};

struct BrokerWatchOptions {
    BrokerStartOptions start{};
    std::vector<std::chrono::milliseconds> restart_pauses = default_restart_pauses();
    /// None: only the broker's end is watched (for brokers that serve no health check).
    std::optional<LivenessCheck> liveness = LivenessCheck{};
};

/// Starts the watch thread. Fails when the thread cannot be created.
Status start_broker_watch(const std::shared_ptr<BrokerState>& state, ReplacementSpec spec,
                          BrokerWatchOptions options = {});

}  // namespace tsl::broker
