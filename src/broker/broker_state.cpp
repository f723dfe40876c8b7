/*
 * Guards a slot that is either filled or pending (empty), and passes its content between the
 * threads that start, switch, watch and stop a broker. Every fill ends in `fill_if`, which tests
 * its condition and swaps the content under the mutex, then wakes waiters and runs callbacks
 * without it. Takers empty the slot and record in `filler_` who is to fill it next; `filler_`
 * matters only while the slot is empty. `replace_broker` pairs `take_for_replacement` with
 * `finish_replacement`, because a slot that was taken out stays pending until something fills it.
 */
#include "broker/broker_state.h"

#include "common/fatal_error.h"
#include "common/guarded.h"
#include "common/log.h"

#include <fmt/format.h>

namespace tsl::broker {

// The slot is reached through here, so after a failure in `when_filled` sets `poisoned_`, the next
// holder ends the process.
std::unique_lock<std::mutex> BrokerState::lock() {
    std::unique_lock held(mutex_);
    if (poisoned_) {
        fatal_error("broker slot mutex poisoned");
    }
    return held;
}

// Call with the mutex held. The old content is returned, not destroyed here, so that the caller
// can let its process stop after unlocking; emptying `waiters_` makes each callback run for one
// fill only.
std::pair<std::optional<BrokerSlotContent>, std::vector<BrokerState::Waiter>>
BrokerState::fill_locked(BrokerSlotContent content) {
    std::optional<BrokerSlotContent> previous = std::move(slot_);
    slot_ = std::move(content);
    return {std::move(previous), std::exchange(waiters_, {})};
}

void BrokerState::notify(const std::vector<Waiter>& waiters, const BrokerInfo& info) {
    for (const Waiter& waiter : waiters) {
        try {
            waiter(info);
        } catch (...) {
            log::error("[app] a broker_url answer could not be delivered");
        }
    }
}

void BrokerState::store(BrokerStart start) {
    fill(BrokerSlotContent{std::move(start.info), std::move(start.process)});
}

void BrokerState::fill(BrokerSlotContent content) {
    fill_if(std::move(content), [] { return true; });
}

// `allowed` runs with the mutex held, so it may read the fields but must not call a method that
// locks.
bool BrokerState::fill_if(BrokerSlotContent content, const std::function<bool()>& allowed) {
    // Copied first, since `content` is moved into the slot and another thread may empty that slot
    // before `notify` runs.
    const BrokerInfo info = content.info;
    std::optional<BrokerSlotContent> previous;
    std::vector<Waiter> waiters;
    {
        auto held = lock();
        if (!allowed()) {
            held.unlock();
            return false;  // `content` goes here: its process is stopped
        }
        std::tie(previous, waiters) = fill_locked(std::move(content));
    }
    filled_.notify_all();
    changes_->raise();
    notify(waiters, info);
    // `previous` goes here, outside the mutex: a process it holds is stopped.
    return true;
}

BrokerInfo BrokerState::wait_info() {
    auto held = lock();
    filled_.wait(held, [&] { return slot_.has_value(); });
    return slot_->info;
}

// The check and the queueing share one lock, so a fill cannot slip between them and leave the
// callback waiting.
void BrokerState::when_filled(std::function<void(const BrokerInfo&)> on_filled) {
    std::optional<BrokerInfo> info;
    {
        auto held = lock();
        if (slot_) {
            info = slot_->info;
        } else {
            try {
                waiters_.push_back(std::move(on_filled));
            } catch (...) {
                poisoned_ = true;
                throw;
            }
            return;
        }
    }
    on_filled(*info);
}

std::optional<SlotTake> BrokerState::take_for_replacement(BrokerKind* held_kind) {
    auto held = lock();
    // While the first start or another switch is filling the slot, both tests are false and this
    // blocks, so two switches do not overlap.
    filled_.wait(held, [&] { return slot_.has_value() || filler_ == Filler::Replacement; });
    if (!slot_) {
        // A dead broker's replacement is under way (starting, or pausing between tries): this
        // switch's own start wins.
        filler_ = Filler::Switch;
        changes_->raise();
        return SlotTake{};
    }
    if (held_kind != nullptr) {
        *held_kind = slot_->info.kind;
    }
    if (slot_->info.kind == BrokerKind::External || slot_->info.kind == BrokerKind::DevFallback) {
        return std::nullopt;
    }
    filler_ = Filler::Switch;
    return SlotTake{std::exchange(slot_, std::nullopt)};
}

void BrokerState::finish_replacement(SlotTake take, std::optional<BrokerSlotContent> content) {
    if (content || take.held) {
        fill_if(content ? std::move(*content) : std::move(*take.held),
                [this] { return !stop_asked_; });
        // Refused after the exit stop: what is dropped here is stopped.
        return;
    }
    {
        auto held = lock();
        // A `store` may have filled the slot meanwhile; then the turn is not handed back.
        if (!slot_ && filler_ == Filler::Switch) {
            filler_ = Filler::Replacement;
        }
    }
    // Needed even without a fill: a switch blocked in `take_for_replacement` can go on once
    // `filler_` is `Replacement`.
    filled_.notify_all();
    changes_->raise();
}

void BrokerState::stop_on_exit() {
    auto held = lock();
    stop_asked_ = true;
    changes_->raise();
    if (!slot_ || !slot_->process) {
        return;
    }
    log::info("[app] exiting - stopping the bundled broker");
    slot_->process->stop();
    // Only the process is dropped: the slot stays filled, so `wait_info` still returns, and a
    // second call finds nothing to stop.
    slot_->process.reset();
}

bool BrokerState::stop_asked() {
    const auto held = lock();
    return stop_asked_;
}

std::optional<HeldBrokerProcess> BrokerState::held_process() {
    auto held = lock();
    if (stop_asked_ || !slot_ || !slot_->process) {
        return std::nullopt;
    }
    platform::process::ChildProcess& child = slot_->process->child();
    HeldBrokerProcess process{child.pid(), slot_->info.url.value_or(""), {}, false};
    // Still in the slot, so not reaped by anyone else: the id cannot belong to another process.
    if (child.exit_code()) {
        process.ended = true;
    } else if (auto watch = platform::process::watch_process_exit(child.pid())) {
        process.exit_watch = std::move(*watch);
    } else {
        log::error("[app] the bundled broker's exit cannot be watched: {}",
                   watch.error().message());
    }
    return process;
}

// The pid test covers a switch between `held_process` and this call: asked for 100 while the slot
// now holds 200, it returns none and leaves 200 in place.
std::optional<BrokerSlotContent> BrokerState::take_held(int pid) {
    auto held = lock();
    if (stop_asked_ || !slot_ || !slot_->process || slot_->process->child().pid() != pid) {
        return std::nullopt;
    }
    filler_ = Filler::Replacement;
    return std::exchange(slot_, std::nullopt);
}

std::optional<BrokerProcessEnd> BrokerState::take_ended(int pid) {
    std::optional<BrokerSlotContent> ended = take_held(pid);
    if (!ended) {
        return std::nullopt;
    }
    platform::process::ChildProcess& child = ended->process->child();
    child.stop();  // it has ended: this reaps it
    return BrokerProcessEnd{child.exit_code().value_or(-1), child.end_signal()};
}

bool BrokerState::take_unanswering(int pid) {
    std::optional<BrokerSlotContent> unanswering = take_held(pid);
    if (!unanswering) {
        return false;
    }
    unanswering->process->child().stop();  // killed (a stopped process too) and reaped
    return true;
}

// A snapshot that may be out of date on return, which is why `fill_replacement` tests the turn
// again under the lock.
ReplacementTurn BrokerState::replacement_turn() {
    const auto held = lock();
    if (stop_asked_ || slot_) {
        return ReplacementTurn::Over;
    }
    return filler_ == Filler::Replacement ? ReplacementTurn::Ours : ReplacementTurn::Switching;
}

bool BrokerState::fill_replacement(BrokerSlotContent content) {
    return fill_if(std::move(content),
                   [this] { return !stop_asked_ && !slot_ && filler_ == Filler::Replacement; });
}

// A signal wins over the code: exit code -1 with signal 9 reads "signal 9".
std::string process_end_text(const BrokerProcessEnd& end) {
    return end.signal ? fmt::format("signal {}", *end.signal)
                      : fmt::format("code {}", end.exit_code);
}

ReplaceOutcome replace_broker(BrokerState& state, BrokerLaunchSpec spec,
                              const BrokerStartOptions& options) {
    BrokerKind held = BrokerKind::Failed;
    auto take = state.take_for_replacement(&held);
    if (!take) {
        // Only these two kinds are refused, and `held` was written before the refusal, so its
        // initial `Failed` never gets here.
        return held == BrokerKind::External ? ReplaceRefusal::External
                                            : ReplaceRefusal::DevFallback;
    }
    BrokerStart started = start_broker(state.resource_path(), std::move(spec), options);
    if (started.process && started.info.kind != BrokerKind::Failed) {
        // What `take` held goes here: the old broker is stopped.
        state.finish_replacement(
            SlotTake{}, BrokerSlotContent{std::move(started.info), std::move(started.process)});
        return std::monostate{};
    }
    std::string error = started.info.error.value_or("the replacement broker did not become ready");
    state.finish_replacement(std::move(*take), std::nullopt);
    return error;
}

}  // namespace tsl::broker
