/*
 * Queues the page's calls under a mutex until open() sets the flag and passes the queue to the
 * event loop.
 */
#include "app/startup/setup_gate.h"

#include "common/log.h"

#include <array>

namespace tsl::app {

bool runs_before_setup(std::string_view command) {
    // Names are compared whole and case-sensitively; one that is not listed here, even an unknown
    // one, counts as needing the set-up step.
    static constexpr std::array<std::string_view, 4> kBeforeSetup = {
        "capture_state", "log_from_webview", "native_clock_sample", "selected_playbook"};
    for (std::string_view name : kBeforeSetup) {
        if (name == command) {
            return true;
        }
    }
    return false;
}

bool SetupGate::hold(std::function<void()>& run) {
    std::lock_guard lock(mutex_);
    // `run` is left untouched here, so the caller still has a callable closure to run itself.
    if (open_) {
        return false;
    }
    held_.push_back(std::move(run));
    return true;
}

void SetupGate::open(AppHandle& app) {
    std::vector<std::function<void()>> held;
    {
        // Flag and queue change under one lock, so no call can be queued after the swap and stay
        // there unposted.
        std::lock_guard lock(mutex_);
        open_ = true;
        held.swap(held_);
    }
    for (auto& run : held) {
        if (Status posted = app.post(std::move(run)); !posted) {
            log::error("[app] a page command held for the set-up step was dropped: {}",
                       posted.error().message());
        }
    }
}

bool SetupGate::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace tsl::app
