#pragma once
// The bounded queue between the capture loop and one speaker's transcription worker, and its two
// item kinds: whole utterances for most engines, live messages (audio, boundaries, resets) for an
// engine that streams live. Overflow never blocks the producer: a full utterance queue loses its
// oldest utterance, a full live queue everything queued. Thread-safe: one producer (the capture
// loop) and one consumer (the worker); every access happens under the queue's own mutex, a leaf
// lock.
#include "app/wire/event_payloads.h"
#include "audio/audio_frame.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tsl::pipeline {

inline constexpr std::size_t kLiveQueueCapacity = 64;
inline constexpr std::size_t kUtteranceQueueCapacity = 4;

enum class WorkerKind : std::uint8_t { Utterance = 0, Live = 1 };
std::string_view to_string(WorkerKind kind);

/// Why a live boundary was sent, in the order the capture loop chooses them (highest first).
enum class BoundaryReason : std::uint8_t { VadCut = 0, SpeechEnd = 1, StreamLimit = 2, Echo = 3 };
std::string_view to_string(BoundaryReason reason);

/// An item of the utterance queue: the released audio, the pause epoch it was queued under and
/// its timing (always present: made when voice-activity detection released it).
struct Utterance {
    audio::AudioFrame audio;
    std::uint64_t epoch = 0;
    app::SegmentTiming timing;
};

/// Speech audio to push into the engine's stream.
struct LiveAudio {
    audio::AudioFrame frame;
    std::uint64_t epoch = 0;
};

/// The end, cut or discarding of a stretch of speech. Timing is present exactly for SpeechEnd and
/// StreamLimit.
struct LiveBoundary {
    std::optional<app::SegmentTiming> timing;
    std::uint64_t epoch = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool overrun = false;
    BoundaryReason reason = BoundaryReason::SpeechEnd;
};

/// The worker drops its engine stream and held text.
struct LiveReset {
    std::uint64_t epoch = 0;
};

using LiveMessage = std::variant<LiveAudio, LiveBoundary, LiveReset>;

/// The pause epoch the message was queued under.
std::uint64_t message_epoch(const LiveMessage& message);

/// A ring of fixed capacity whose storage is allocated once, at construction. Not thread-safe.
template <class Item>
class FixedRing {
public:
    explicit FixedRing(std::size_t capacity) : slots_(capacity) {}

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return slots_.size(); }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == slots_.size(); }

    /// Precondition: not full.
    void push_back(Item&& item) {
        slots_[(head_ + size_) % slots_.size()] = std::move(item);
        ++size_;
    }
    /// Precondition: not empty. The slot is left empty, so a dropped item frees its samples.
    Item pop_front() {
        Item item = std::exchange(slots_[head_], Item{});
        head_ = (head_ + 1) % slots_.size();
        --size_;
        return item;
    }
    void clear() {
        while (!empty()) {
            pop_front();
        }
        head_ = 0;
    }
    const Item& operator[](std::size_t index) const {
        return slots_[(head_ + index) % slots_.size()];
    }

private:
    std::vector<Item> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

template <class Item>
class SpeakerQueue {
public:
    explicit SpeakerQueue(std::size_t capacity) : ring_(capacity) {}
    SpeakerQueue(const SpeakerQueue&) = delete;
    SpeakerQueue& operator=(const SpeakerQueue&) = delete;

    /// The oldest item; none once the queue is closed and empty. Waits while open and empty.
    std::optional<Item> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !ring_.empty() || closed_; });
        if (ring_.empty()) {
            return std::nullopt;
        }
        return ring_.pop_front();
    }

    /// Sets the closed flag and wakes every waiter; queued items are still delivered.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    /// Runs step(ring, closed) under the lock. When it returns true one waiter is woken after the
    /// lock is released. Never call out of the queue from inside `step`.
    template <class Step>
    void change(Step&& step) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            wake = step(ring_, closed_);
        }
        if (wake) {
            ready_.notify_one();
        }
    }

    /// The number of queued items (tests and diagnostics).
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return ring_.size();
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    /// A copy of the queued items, oldest first (tests).
    std::vector<Item> snapshot() const {
        std::lock_guard lock(mutex_);
        std::vector<Item> items;
        for (std::size_t i = 0; i < ring_.size(); ++i) {
            items.push_back(ring_[i]);
        }
        return items;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    FixedRing<Item> ring_;  // guarded by mutex_
    bool closed_ = false;   // guarded by mutex_
};

using LiveQueue = SpeakerQueue<LiveMessage>;
using UtteranceQueue = SpeakerQueue<Utterance>;
// Shared by design: the capture loop (producer) and the worker (consumer) both hold the queue,
// and it is freed when both have let go.
using LiveQueuePtr = std::shared_ptr<LiveQueue>;
using UtteranceQueuePtr = std::shared_ptr<UtteranceQueue>;

/// Capacity 64, empty, open.
LiveQueuePtr new_live_queue();
/// Capacity 4, empty, open.
UtteranceQueuePtr new_utterance_queue();

std::optional<LiveMessage> live_queue_pop(LiveQueue& queue);
std::optional<Utterance> utterance_queue_pop(UtteranceQueue& queue);

void close_queue(LiveQueue& queue);
void close_queue(UtteranceQueue& queue);

/// Live queue: unless closed, every queued message is discarded and one Reset{epoch} queued;
/// returns 0 (discarded live messages are not counted). Utterance queue: every queued utterance is
/// discarded, also after close; returns how many.
std::uint64_t queue_flush_with(LiveQueue& queue, std::uint64_t epoch);
std::uint64_t queue_flush_with(UtteranceQueue& queue, std::uint64_t epoch);

enum class PushResult : std::uint8_t {
    Queued = 0,
    /// Utterance queue: the oldest utterance was dropped to make room. Live queue: every queued
    /// message was discarded and the boundary queued with its overrun mark.
    Overrun = 1,
    /// The queue is closed; nothing was queued.
    Closed = 2,
};

PushResult push_utterance(UtteranceQueue& queue, std::uint64_t epoch, audio::AudioFrame audio,
                          const app::SegmentTiming& timing);

PushResult push_live_boundary(LiveQueue& queue, std::uint64_t epoch, BoundaryReason reason,
                              std::uint64_t start_ms, std::uint64_t end_ms,
                              const std::optional<app::SegmentTiming>& timing);

/// Without pending audio it becomes a copy of the frame; otherwise the frame's samples are
/// appended and its end becomes the frame's end (start and speaker stay the first frame's).
void append_pending_audio(std::optional<audio::AudioFrame>& pending,
                          const audio::AudioFrame& frame);

}  // namespace tsl::pipeline
