#include "broker/broker_state.h"

#include "common/fatal_error.h"
#include "common/guarded.h"
#include "common/log.h"

#include <fmt/format.h>

namespace tsl::broker {

std::unique_lock<std::mutex> BrokerState::lock() {
    std::unique_lock held(mutex_);
    if (poisoned_) {
        fatal_error("broker slot mutex poisoned");
    }
    return held;
}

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
    fill_checked(std::move(content), false);
}

bool BrokerState::fill_checked(BrokerSlotContent content, bool refuse_after_stop) {
    const BrokerInfo info = content.info;
    std::optional<BrokerSlotContent> previous;
    std::vector<Waiter> waiters;
    {
        auto held = lock();
        if (refuse_after_stop && stop_asked_) {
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

std::optional<BrokerSlotContent> BrokerState::take_for_replacement(BrokerKind* held_kind) {
    auto held = lock();
    filled_.wait(held, [&] { return slot_.has_value(); });
    if (held_kind != nullptr) {
        *held_kind = slot_->info.kind;
    }
    if (slot_->info.kind == BrokerKind::External || slot_->info.kind == BrokerKind::DevFallback) {
        return std::nullopt;
    }
    return std::exchange(slot_, std::nullopt);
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
    HeldBrokerProcess process{child.pid(), {}, false};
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

std::optional<BrokerProcessEnd> BrokerState::take_ended(int pid) {
    std::optional<BrokerSlotContent> ended;
    {
        auto held = lock();
        if (stop_asked_ || !slot_ || !slot_->process || slot_->process->child().pid() != pid) {
            return std::nullopt;
        }
        ended = std::exchange(slot_, std::nullopt);
    }
    platform::process::ChildProcess& child = ended->process->child();
    child.stop();  // it has ended: this reaps it
    return BrokerProcessEnd{child.exit_code().value_or(-1), child.end_signal()};
}

bool BrokerState::fill_unless_stop_asked(BrokerSlotContent content) {
    return fill_checked(std::move(content), true);
}

std::string process_end_text(const BrokerProcessEnd& end) {
    return end.signal ? fmt::format("signal {}", *end.signal)
                      : fmt::format("code {}", end.exit_code);
}

ReplaceOutcome replace_broker(BrokerState& state, BrokerLaunchSpec spec,
                              const BrokerStartOptions& options) {
    BrokerKind held = BrokerKind::Failed;
    auto old = state.take_for_replacement(&held);
    if (!old) {
        return held == BrokerKind::External ? ReplaceRefusal::External
                                            : ReplaceRefusal::DevFallback;
    }
    BrokerStart started = start_broker(state.resource_path(), std::move(spec), options);
    if (started.process && started.info.kind != BrokerKind::Failed) {
        state.store(std::move(started));
        return std::monostate{};  // `old` goes here: the old broker is stopped
    }
    std::string error = started.info.error.value_or("the replacement broker did not become ready");
    state.fill(std::move(*old));
    return error;
}

}  // namespace tsl::broker
