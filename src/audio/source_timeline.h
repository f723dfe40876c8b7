#pragma once
// The timeline of one capture source: the start, in milliseconds, of that source's next frame.
// It starts at 0 when a capture opens and grows by exactly one frame length for every frame taken
// from it, so it counts produced audio, not wall-clock time. A cheap handle: copies share the
// position. Thread-safe: each read-and-advance happens under one mutex.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tsl::audio {

class SourceTimeline {
public:
    /// A timeline at 0.
    SourceTimeline();

    /// Takes the next 30 ms slot and returns its start.
    std::uint64_t take_slot() const;

    /// Takes the next slot only when it starts at least 30 ms before `active_ms`; returns its
    /// start, or nothing when the timeline is already within 30 ms of (or past) `active_ms`.
    std::optional<std::uint64_t> take_slot_behind(std::uint64_t active_ms) const;

    /// The start of the next slot.
    std::uint64_t next_start_ms() const;

    bool operator==(const SourceTimeline&) const = default;  // same shared position

private:
    struct State {
        std::mutex mutex;
        std::uint64_t next_ms = 0;  // guarded by mutex
    };
    // Shared by design: a stream rebuilt after a failed resume continues its predecessor's
    // timeline, and the loopback timeline is also advanced by the silence filler.
    std::shared_ptr<State> state_;
};

}  // namespace tsl::audio
