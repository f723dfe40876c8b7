#pragma once
// Closures for the GLib event-loop thread, run in the order they were posted, from any thread.
// One queue carries replies, events and posted work alike, so an event emitted before a reply is
// delivered before it. Thread-safe; closing it makes later posts fail and drops what is queued.
#include "common/error.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tsl::platform::desktop {

class MainLoopQueue {
public:
    MainLoopQueue();
    /// Closes the queue; closures still queued never run.
    ~MainLoopQueue();
    MainLoopQueue(const MainLoopQueue&) = delete;
    MainLoopQueue& operator=(const MainLoopQueue&) = delete;

    /// Queues `closure` for the default main context. Fails once the queue is closed.
    Status post(std::function<void()> closure);
    /// From now on post() fails; what is queued is dropped.
    void close();

private:
    struct Shared;
    static int drain(void* shared) noexcept;
    // Shared with the idle source, which may fire after this object is gone.
    std::shared_ptr<Shared> shared_;
};

}  // namespace tsl::platform::desktop
