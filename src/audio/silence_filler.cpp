/*
 * Each pass recomputes the unpaused time from the clock and fills the slots already overdue, so a
 * late wake-up delays silence but loses none.
 */
#include "audio/silence_filler.h"

#include "common/monotonic_clock.h"

#include <chrono>
#include <thread>
#include <vector>

namespace tsl::audio {

void silence_filler_pass(const SilenceFiller& filler, std::uint64_t now_ns) {
    const std::uint64_t running_ns = now_ns > filler.start_ns ? now_ns - filler.start_ns : 0;
    const auto paused_ns =
        static_cast<std::uint64_t>(capture_paused_total(filler.gate, now_ns).count());
    const std::uint64_t active_ms =
        (running_ns > paused_ns ? running_ns - paused_ns : 0) / 1'000'000;
    // With the timeline at 0 and active_ms at 95, this delivers frames starting at 0, 30 and 60;
    // the last 5 ms wait for a later pass.
    while (const auto start = filler.timeline.take_slot_behind(active_ms)) {
        filler.sink.deliver(AudioFrame{std::vector<float>(kFrameSamples, 0.0f), *start,
                                       *start + kFrameMs, filler.source});
    }
}

void silence_filler_thread(const SilenceFiller& filler) {
    while (filler.running->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        silence_filler_pass(filler, monotonic_now_ns());
    }
}

}  // namespace tsl::audio
