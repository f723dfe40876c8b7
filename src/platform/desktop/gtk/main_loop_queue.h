#pragma once
// Closures for the GLib event-loop thread, run in the order they were posted, from any thread.
// One queue carries replies, events and posted work alike, so an event emitted before a reply is
// delivered before it. A closure that throws is skipped (the caller catches what it must
// report). Thread-safe; closing it makes later posts fail and drops what is queued.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tsl::platform::desktop::gtk {

class MainLoopQueue {
public:
    MainLoopQueue();
    /// Closes the queue; closures still queued never run.
    ~MainLoopQueue();
    MainLoopQueue(const MainLoopQueue&) = delete;
    MainLoopQueue& operator=(const MainLoopQueue&) = delete;

    /// Queues `closure` for the default main context. False once the queue is closed.
    bool post(std::function<void()> closure);
    /// From now on post() fails; what is queued is dropped.
    void close();

private:
    struct Shared;
    static int drain(void* shared) noexcept;
    // Shared with the idle source, which may fire after this object is gone.
    std::shared_ptr<Shared> shared_;
};

}  // namespace tsl::platform::desktop::gtk
