/*
 * These functions fill, flush and drain the two kinds of speaker queue, and they differ in how
 * they lose data. Utterances stand alone, so a full queue gives up only its oldest one. Live
 * messages build on each other, so a full queue is emptied and the boundary that replaces them is
 * marked as an overrun, on which the live worker resets its stream. Pushes and flushes check and
 * edit the ring within a single change callback.
 */
#include "app/pipeline/speaker_queue.h"

namespace tsl::pipeline {

std::string_view to_string(WorkerKind kind) {
    switch (kind) {
        case WorkerKind::Utterance:
            return "utterance";
        case WorkerKind::Live:
            return "live";
    }
    return "utterance";
}

std::string_view to_string(BoundaryReason reason) {
    switch (reason) {
        case BoundaryReason::VadCut:
            return "vad-cut";
        case BoundaryReason::SpeechEnd:
            return "speech-end";
        case BoundaryReason::StreamLimit:
            return "stream-limit";
        case BoundaryReason::Echo:
            return "echo";
    }
    return "speech-end";
}

// The generic lambda needs an epoch member in every alternative of LiveMessage; a new message type
// without one does not compile.
std::uint64_t message_epoch(const LiveMessage& message) {
    return std::visit([](const auto& item) { return item.epoch; }, message);
}

LiveQueuePtr new_live_queue() {
    return std::make_shared<LiveQueue>(kLiveQueueCapacity);
}

UtteranceQueuePtr new_utterance_queue() {
    return std::make_shared<UtteranceQueue>(kUtteranceQueueCapacity);
}

std::optional<LiveMessage> live_queue_pop(LiveQueue& queue) {
    return queue.pop();
}

std::optional<Utterance> utterance_queue_pop(UtteranceQueue& queue) {
    return queue.pop();
}

void close_queue(LiveQueue& queue) {
    queue.close();
}

void close_queue(UtteranceQueue& queue) {
    queue.close();
}

// The LiveReset left behind makes the worker drop what it had already pushed to its engine. A
// closed queue keeps its messages, and the result is 0 even when messages were cleared.
std::uint64_t queue_flush_with(LiveQueue& queue, std::uint64_t epoch) {
    queue.change([&](FixedRing<LiveMessage>& ring, bool closed) {
        if (closed) {
            return false;
        }
        ring.clear();
        ring.push_back(LiveReset{epoch});
        return true;
    });
    return 0;
}

// No reset message is needed here, and a closed queue is emptied too. The result is the number of
// utterances thrown away.
std::uint64_t queue_flush_with(UtteranceQueue& queue, std::uint64_t epoch) {
    (void)epoch;
    std::uint64_t discarded = 0;
    queue.change([&](FixedRing<Utterance>& ring, bool closed) {
        (void)closed;
        discarded = ring.size();
        ring.clear();
        return false;
    });
    return discarded;
}

PushResult push_utterance(UtteranceQueue& queue, std::uint64_t epoch, audio::AudioFrame audio,
                          const app::SegmentTiming& timing) {
    PushResult result = PushResult::Queued;
    queue.change([&](FixedRing<Utterance>& ring, bool closed) {
        if (closed) {
            result = PushResult::Closed;
            return false;
        }
        // With 1, 2 and 3 filling the ring, pushing 4 leaves 2, 3 and 4. Overrun therefore still
        // means that the new utterance was queued.
        if (ring.full()) {
            ring.pop_front();
            result = PushResult::Overrun;
        }
        ring.push_back(Utterance{std::move(audio), epoch, timing});
        return true;
    });
    return result;
}

PushResult push_live_boundary(LiveQueue& queue, std::uint64_t epoch, BoundaryReason reason,
                              std::uint64_t start_ms, std::uint64_t end_ms,
                              const std::optional<app::SegmentTiming>& timing) {
    PushResult result = PushResult::Queued;
    queue.change([&](FixedRing<LiveMessage>& ring, bool closed) {
        if (closed) {
            result = PushResult::Closed;
            return false;
        }
        bool overrun = false;
        // Clearing comes before the push, so the boundary always finds room and is then the only
        // message in the ring.
        if (ring.full()) {
            ring.clear();
            overrun = true;
            result = PushResult::Overrun;
        }
        // Only the two reasons that end a stream with text carry timing.
        const bool timed =
            reason == BoundaryReason::SpeechEnd || reason == BoundaryReason::StreamLimit;
        ring.push_back(
            LiveBoundary{timed ? timing : std::nullopt, epoch, start_ms, end_ms, overrun, reason});
        return true;
    });
    return result;
}

// start_ms stays that of the first frame and end_ms follows the latest: 0 to 20 and 20 to 40
// become 0 to 40. Samples are joined without filling gaps, so frames have to arrive in order and
// from one source.
void append_pending_audio(std::optional<audio::AudioFrame>& pending,
                          const audio::AudioFrame& frame) {
    if (!pending) {
        pending = frame;
        return;
    }
    pending->samples.insert(pending->samples.end(), frame.samples.begin(), frame.samples.end());
    pending->end_ms = frame.end_ms;
}

}  // namespace tsl::pipeline
