#pragma once
// Holds back the page's commands until the set-up step has installed what they read. The set-up
// step runs on a thread of its own while the page loads; a command that reads nothing it installs
// (the playbook, the native clock, the page's log line, the capture state) is answered at once,
// every other one waits for the step, as `broker_url` waits for the broker, and then runs on the
// event loop in the order it arrived. None is answered from the states' initial content.
// Thread-safe.
#include "app/app_handle.h"

#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace tsl::app {

/// Whether `command` reads nothing that the set-up step installs, so it may run before it.
bool runs_before_setup(std::string_view command);

class SetupGate {
public:
    /// Keeps `run` until open() and returns true; returns false (and keeps nothing) once open.
    bool hold(std::function<void()>& run);
    /// Opens the gate and posts every held call to `app`'s event loop, in arrival order. A call
    /// that can no longer be posted (the loop has ended) is dropped, and its page call is rejected
    /// by the host.
    void open(AppHandle& app);
    bool is_open() const;

private:
    mutable std::mutex mutex_;
    bool open_ = false;
    std::vector<std::function<void()>> held_;
};

}  // namespace tsl::app
