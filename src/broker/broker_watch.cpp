#include "broker/broker_watch.h"

#include "common/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace tsl::broker {
namespace {

using platform::process::UniqueFd;
using platform::process::WaitEnd;
using platform::process::WakeEvent;
using namespace std::chrono_literals;

struct Watch {
    std::weak_ptr<BrokerState> state;
    std::shared_ptr<WakeEvent> changes;
    std::optional<std::filesystem::path> resource_path;
    ReplacementSpec spec;
    BrokerWatchOptions options;
};

/// A start for the active provider; a throw is a failed start.
BrokerStart start_replacement(const Watch& watch) {
    try {
        return start_broker(watch.resource_path, watch.spec(), watch.options.start);
    } catch (const std::exception& e) {
        const std::string error = fmt::format("the broker start failed: {}", e.what());
        log::error("[app] broker failed to start: {}", error);
        return BrokerStart{BrokerInfo{BrokerKind::Failed, std::nullopt, error}, std::nullopt};
    }
}

/// Tries until a broker is ready (stored in the slot) or the stop is asked.
void replace_until_ready(const Watch& watch) {
    for (std::size_t attempt = 0;; ++attempt) {
        BrokerStart started = start_replacement(watch);
        if (started.info.kind != BrokerKind::Failed) {
            if (const auto state = watch.state.lock()) {
                state->fill_unless_stop_asked(
                    BrokerSlotContent{std::move(started.info), std::move(started.process)});
            }
            return;
        }
        const auto& pauses = watch.options.restart_pauses;
        const auto pause = pauses.empty() ? 0ms : pauses[std::min(attempt, pauses.size() - 1)];
        const auto until = std::chrono::steady_clock::now() + pause;
        for (;;) {
            watch.changes->clear();
            if (const auto state = watch.state.lock(); !state || state->stop_asked()) {
                return;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                break;
            }
            (void)wait_for_exit_or_wake(UniqueFd{}, *watch.changes, left);
        }
    }
}

void run_watch(const Watch& watch) {
    for (;;) {
        std::optional<HeldBrokerProcess> held;
        {
            watch.changes->clear();
            const auto state = watch.state.lock();
            if (!state || state->stop_asked()) {
                return;
            }
            held = state->held_process();
        }
        const UniqueFd none;
        const WaitEnd end =
            held && held->ended
                ? WaitEnd::ProcessEnded
                : wait_for_exit_or_wake(held ? held->exit_watch : none, *watch.changes);
        if (end != WaitEnd::ProcessEnded) {
            continue;
        }
        std::optional<BrokerProcessEnd> ended;
        if (const auto state = watch.state.lock()) {
            ended = state->take_ended(held->pid);
        } else {
            return;
        }
        if (!ended) {
            continue;  // asked to stop, or no longer the held broker
        }
        log::info("[app] the bundled broker exited ({}); starting a new one",
                  process_end_text(*ended));
        replace_until_ready(watch);
    }
}

}  // namespace

std::vector<std::chrono::milliseconds> default_restart_pauses() {
    return {1s, 2s, 5s, 30s};
}

Status start_broker_watch(const std::shared_ptr<BrokerState>& state, ReplacementSpec spec,
                          BrokerWatchOptions options) {
    Watch watch{state, state->changes(), state->resource_path(), std::move(spec),
                std::move(options)};
    try {
        std::thread([watch = std::move(watch)] {
            // Nothing may escape a thread body: that would end the process.
            try {
                run_watch(watch);
            } catch (const std::exception& e) {
                log::error("[app] the bundled broker's watch ended: {}", e.what());
            }
        }).detach();
    } catch (const std::system_error& e) {
        return fail(fmt::format("could not start the broker's watch thread: {}", e.what()));
    }
    return {};
}

}  // namespace tsl::broker
