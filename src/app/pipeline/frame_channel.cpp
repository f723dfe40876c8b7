/*
 * Carries frames from the audio threads to the loop through one mutex-guarded queue. Sender and
 * channel co-own the shared state, so either may go first: a late sender still finds a valid mutex
 * and learns that the receiver is gone.
 */
#include "app/pipeline/frame_channel.h"

namespace tsl::pipeline {
namespace {

// Takes the oldest item, if any; the caller holds the channel's mutex.
ReceiveStatus take_oldest(std::deque<ChannelItem>& items, bool sender_gone, ChannelItem& item) {
    // Queued items come before the disconnect, so frames sent just before the last sender went are
    // still delivered.
    if (!items.empty()) {
        item = std::move(items.front());
        items.pop_front();
        return ReceiveStatus::Item;
    }
    return sender_gone ? ReceiveStatus::Disconnected : ReceiveStatus::Timeout;
}

}  // namespace

struct FrameChannel::Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ChannelItem> items;  // guarded by mutex
    bool sender_gone = false;       // guarded by mutex
    bool receiver_gone = false;     // guarded by mutex
};

// All copies of a sender share one End, so its destructor runs once, when the last copy goes, and
// wakes a waiting receiver.
struct FrameSender::End {
    explicit End(std::shared_ptr<FrameChannel::Shared> channel) : shared(std::move(channel)) {}
    End(const End&) = delete;
    End& operator=(const End&) = delete;
    ~End() {
        {
            std::lock_guard lock(shared->mutex);
            shared->sender_gone = true;
        }
        // Notified after the lock is released, so the woken receiver does not block on the mutex
        // at once.
        shared->ready.notify_all();
    }
    std::shared_ptr<FrameChannel::Shared> shared;
};

bool FrameSender::send(ChannelItem item) const {
    auto& shared = *end_->shared;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.receiver_gone) {
            return false;
        }
        shared.items.push_back(std::move(item));
    }
    shared.ready.notify_one();
    return true;
}

FrameChannel::FrameChannel() : shared_(std::make_shared<Shared>()) {}

FrameChannel::~FrameChannel() {
    std::lock_guard lock(shared_->mutex);
    // Set under the mutex, so a send either queues its item before the clear or sees the flag and
    // returns false.
    shared_->receiver_gone = true;
    shared_->items.clear();
}

FrameSender FrameChannel::sender() {
    return FrameSender(std::make_shared<FrameSender::End>(shared_));
}

ReceiveStatus FrameChannel::receive_for(ChannelItem& item, std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    // The condition guards against spurious wake-ups; when the time runs out, take_oldest finds an
    // empty queue and reports Timeout.
    shared_->ready.wait_for(lock, timeout,
                            [&] { return !shared_->items.empty() || shared_->sender_gone; });
    return take_oldest(shared_->items, shared_->sender_gone, item);
}

ReceiveStatus FrameChannel::try_receive(ChannelItem& item) {
    std::lock_guard lock(shared_->mutex);
    return take_oldest(shared_->items, shared_->sender_gone, item);
}

}  // namespace tsl::pipeline
