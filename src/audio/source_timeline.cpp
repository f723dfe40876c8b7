/*
 * Hands out consecutive slots: reading and advancing next_ms under one lock keeps two callers from
 * getting the same start.
 */
#include "audio/source_timeline.h"

#include "audio/audio_frame.h"

namespace tsl::audio {

SourceTimeline::SourceTimeline() : state_(std::make_shared<State>()) {}

std::uint64_t SourceTimeline::take_slot() const {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t start = state_->next_ms;
    state_->next_ms = start + kFrameMs;
    return start;
}

std::optional<std::uint64_t> SourceTimeline::take_slot_behind(std::uint64_t active_ms) const {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t start = state_->next_ms;
    // Clamped at 0: with start 90 and active_ms 60 the unsigned difference would wrap and grant a
    // slot.
    const std::uint64_t behind = active_ms > start ? active_ms - start : 0;
    if (behind < kFrameMs) {
        return std::nullopt;
    }
    state_->next_ms = start + kFrameMs;
    return start;
}

// Reserves nothing: another holder may take this slot once the lock is released.
std::uint64_t SourceTimeline::next_start_ms() const {
    std::lock_guard lock(state_->mutex);
    return state_->next_ms;
}

}  // namespace tsl::audio
