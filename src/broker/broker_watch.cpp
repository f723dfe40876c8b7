#include "broker/broker_watch.h"

#include "broker/broker_health.h"
#include "common/log.h"
#include "common/thread_start.h"

#include <fmt/format.h>

#include <algorithm>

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
    } catch (...) {
        const std::string error =
            fmt::format("the broker start failed: {}", current_exception_text());
        log::error("[app] broker failed to start: {}", error);
        return BrokerStart{BrokerInfo{BrokerKind::Failed, std::nullopt, error}, std::nullopt};
    }
}

/// The replacement's turn, Over once the state is gone.
ReplacementTurn turn_of(const Watch& watch) {
    const auto state = watch.state.lock();
    return state ? state->replacement_turn() : ReplacementTurn::Over;
}

/// Waits until `until` (none: no limit) while it is this replacement's turn or a switch is under
/// way; the turn when the wait ended (Over at once, Switching only when there is no limit).
ReplacementTurn wait_in_turn(const Watch& watch,
                             std::optional<std::chrono::steady_clock::time_point> until) {
    for (;;) {
        watch.changes->clear();
        const ReplacementTurn turn = turn_of(watch);
        if (turn == ReplacementTurn::Over) {
            return turn;
        }
        std::optional<std::chrono::milliseconds> left;
        if (until) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *until - std::chrono::steady_clock::now());
            if (*left <= 0ms) {
                return turn;
            }
        } else if (turn == ReplacementTurn::Ours) {
            return turn;
        }
        (void)wait_for_exit_or_wake(UniqueFd{}, *watch.changes, left);
    }
}

/// Tries until a broker is ready (stored in the slot), a provider switch filled the slot, or the
/// stop is asked. While a switch is under way nothing is started; when the switch failed the slot
/// comes back, and the tries go on.
void replace_until_ready(const Watch& watch) {
    for (std::size_t attempt = 0;;) {
        const ReplacementTurn turn = wait_in_turn(watch, std::nullopt);
        if (turn == ReplacementTurn::Over) {
            return;
        }
        BrokerStart started = start_replacement(watch);
        if (started.info.kind != BrokerKind::Failed) {
            const auto state = watch.state.lock();
            if (!state || state->fill_replacement(BrokerSlotContent{std::move(started.info),
                                                                    std::move(started.process)})) {
                return;
            }
            continue;  // a switch took over meanwhile: its outcome decides
        }
        const auto& pauses = watch.options.restart_pauses;
        const auto pause = pauses.empty() ? 0ms : pauses[std::min(attempt, pauses.size() - 1)];
        ++attempt;
        if (wait_in_turn(watch, std::chrono::steady_clock::now() + pause) ==
            ReplacementTurn::Over) {
            return;
        }
    }
}

/// What one wait for the held broker ended with.
enum class HeldBrokerEvent { Changed, Ended, Unanswering };

/// Waits for the held broker's end, a change of the slot or, with a liveness check, a hang:
/// `misses` counts the checks it left unanswered in a row.
HeldBrokerEvent watch_held(const Watch& watch, const HeldBrokerProcess& held, int& misses) {
    const auto& liveness = watch.options.liveness;
    if (held.ended) {
        return HeldBrokerEvent::Ended;
    }
    const std::optional<std::chrono::milliseconds> limit =
        liveness ? std::optional(liveness->every) : std::nullopt;
    const WaitEnd end = wait_for_exit_or_wake(held.exit_watch, *watch.changes, limit);
    if (end == WaitEnd::ProcessEnded) {
        return HeldBrokerEvent::Ended;
    }
    if (end == WaitEnd::Woken) {
        return HeldBrokerEvent::Changed;
    }
    const Status answered = check_broker_answers(held.url, liveness->answer_within);
    if (answered) {
        misses = 0;
        return HeldBrokerEvent::Changed;
    }
    // A broker that has just died fails the check too: its end is what counts.
    if (wait_for_exit_or_wake(held.exit_watch, *watch.changes, 0ms) == WaitEnd::ProcessEnded) {
        return HeldBrokerEvent::Ended;
    }
    ++misses;
    log::error("[app] {} ({} of {})", answered.error().message(), misses, liveness->misses);
    return misses >= liveness->misses ? HeldBrokerEvent::Unanswering : HeldBrokerEvent::Changed;
}

/// Takes the held broker out for its replacement (reaped, or killed and reaped) and says why;
/// false when it is no longer the held one or the state is gone.
bool take_out(const Watch& watch, const HeldBrokerProcess& held, HeldBrokerEvent event) {
    const auto state = watch.state.lock();
    if (!state) {
        return false;
    }
    if (event == HeldBrokerEvent::Ended) {
        const std::optional<BrokerProcessEnd> ended = state->take_ended(held.pid);
        if (!ended) {
            return false;
        }
        log::info("[app] the bundled broker exited ({}); starting a new one",
                  process_end_text(*ended));
        return true;
    }
    if (!state->take_unanswering(held.pid)) {
        return false;
    }
    log::info("[app] the bundled broker stopped answering; ending it and starting a new one");
    return true;
}

void run_watch(const Watch& watch) {
    int misses = 0;
    int checked_pid = -1;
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
        if (!held) {
            (void)wait_for_exit_or_wake(UniqueFd{}, *watch.changes);
            continue;
        }
        if (held->pid != checked_pid) {
            checked_pid = held->pid;
            misses = 0;
        }
        const HeldBrokerEvent event = watch_held(watch, *held, misses);
        if (event == HeldBrokerEvent::Changed) {
            continue;
        }
        if (!take_out(watch, *held, event)) {
            continue;  // asked to stop, or no longer the held broker
        }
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
    auto started = start_detached_thread({"[app]", "the bundled broker's watch"},
                                         [watch = std::move(watch)] { run_watch(watch); });
    if (!started) {
        return fail(render_joined(started.error()));
    }
    return {};
}

}  // namespace tsl::broker
