#pragma once
// The unbounded channel from the frame sink (audio threads, silence filler) to the capture loop:
// items of (pause epoch, frame), first in first out. Sending never waits. The channel reports
// "disconnected" once every sender is gone and the items are taken. Thread-safe: any number of
// senders, one receiver.
#include "audio/audio_frame.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace tsl::pipeline {

struct ChannelItem {
    std::uint64_t epoch = 0;
    audio::AudioFrame frame;
};

class FrameChannel;

/// Copies share one sending end; when the last copy goes, the channel is told.
class FrameSender {
public:
    /// False when the receiver is gone; the item is then discarded.
    bool send(ChannelItem item) const;

private:
    friend class FrameChannel;
    struct End;
    explicit FrameSender(std::shared_ptr<End> end) : end_(std::move(end)) {}
    std::shared_ptr<End> end_;
};

enum class ReceiveStatus { Item, Timeout, Disconnected };

class FrameChannel {
public:
    FrameChannel();
    ~FrameChannel();
    FrameChannel(const FrameChannel&) = delete;
    FrameChannel& operator=(const FrameChannel&) = delete;

    /// The sending end. Call once: the channel counts as disconnected when that end and all its
    /// copies are gone.
    FrameSender sender();

    /// Waits up to `timeout` for an item.
    ReceiveStatus receive_for(ChannelItem& item, std::chrono::milliseconds timeout);
    /// Takes an item without waiting; Timeout when none is queued.
    ReceiveStatus try_receive(ChannelItem& item);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tsl::pipeline
