#include "platform/desktop/gtk/main_loop_queue.h"

#include <glib.h>

#include <utility>

namespace tsl::platform::desktop::gtk {

struct MainLoopQueue::Shared {
    std::mutex mutex;
    std::deque<std::function<void()>> closures;
    bool scheduled = false;
    bool closed = false;
};

MainLoopQueue::MainLoopQueue() : shared_(std::make_shared<Shared>()) {}

MainLoopQueue::~MainLoopQueue() {
    close();
}

bool MainLoopQueue::post(std::function<void()> closure) {
    bool schedule = false;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed) {
            return false;
        }
        shared_->closures.push_back(std::move(closure));
        schedule = !std::exchange(shared_->scheduled, true);
    }
    if (schedule) {
        // One idle source drains everything queued; a heap copy of the shared pointer keeps the
        // queue alive until it has run.
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainLoopQueue::drain,
                        new std::shared_ptr<Shared>(shared_),
                        [](void* data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
    }
    return true;
}

void MainLoopQueue::close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    dropped.swap(shared_->closures);
}

int MainLoopQueue::drain(void* data) noexcept {
    Shared& shared = **static_cast<std::shared_ptr<Shared>*>(data);
    // Runs what was queued when this turn began; later posts wait for the next turn, so a steady
    // stream of events never starves drawing and input.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.closed || shared.closures.empty()) {
            shared.scheduled = false;
            return G_SOURCE_REMOVE;
        }
        batch.swap(shared.closures);
    }
    for (auto& closure : batch) {
        try {
            closure();
        } catch (...) {
            // Nothing may leave a GLib callback; the poster wraps what it must report.
        }
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace tsl::platform::desktop::gtk
