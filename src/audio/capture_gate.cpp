/*
 * Holds the pause state of a capture and measures the time spent paused. set_capture_paused
 * records each change, and capture_paused_total adds the finished pauses to the one still open.
 * Both work under pause_clock_mutex, as do read_pause and the reset, so flag, epoch and clock are
 * seen as a matching set.
 */
#include "audio/capture_gate.h"

#include "common/monotonic_clock.h"

#include <utility>

namespace tsl::audio {

namespace {

std::chrono::nanoseconds elapsed_since(std::uint64_t started_ns, std::uint64_t now_ns) {
    // The clock never goes back, but a caller-supplied instant might: count that as no time.
    const std::uint64_t ns = now_ns > started_ns ? now_ns - started_ns : 0;
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(ns));
}

}  // namespace

CaptureGate new_capture_shared_state() {
    return CaptureGate();
}

bool set_capture_paused(const CaptureGate& gate, bool paused) {
    return set_capture_paused(gate, paused, monotonic_now_ns());
}

bool set_capture_paused(const CaptureGate& gate, bool paused, std::uint64_t now_ns) {
    std::lock_guard lock(gate->pause_clock_mutex);
    const bool previous = gate->paused.exchange(paused);
    // A repeated pause must not move the start instant, or the time already paused would be lost.
    if (previous == paused) {
        return previous;
    }
    PauseClock& clock = gate->pause_clock;
    if (paused) {
        clock.pause_started_ns = now_ns;
        // Counts pauses begun, not resumes, so two readings reveal a pause that came and went
        // between them.
        gate->pause_epoch.fetch_add(1);
    } else if (const auto started = std::exchange(clock.pause_started_ns, std::nullopt)) {
        // The exchange emptied the start, so a span is added once: paused at 100 and resumed at
        // 250 adds 150 ns.
        clock.paused_total += elapsed_since(*started, now_ns);
    }
    return previous;
}

PauseReading read_pause(const CaptureGate& gate) {
    std::lock_guard lock(gate->pause_clock_mutex);
    return PauseReading{gate->paused.load(), gate->pause_epoch.load()};
}

std::chrono::nanoseconds capture_paused_total(const CaptureGate& gate) {
    return capture_paused_total(gate, monotonic_now_ns());
}

std::chrono::nanoseconds capture_paused_total(const CaptureGate& gate, std::uint64_t now_ns) {
    std::lock_guard lock(gate->pause_clock_mutex);
    const PauseClock& clock = gate->pause_clock;
    auto total = clock.paused_total;
    // An open pause is counted up to now without altering the clock: 150 ns finished plus a pause
    // begun at 400 gives 200 at 450.
    if (clock.pause_started_ns) {
        total += elapsed_since(*clock.pause_started_ns, now_ns);
    }
    return total;
}

// Leaves pause_epoch as it is, so its count runs on across resets.
void reset_capture_gate(const CaptureGate& gate) {
    std::lock_guard lock(gate->pause_clock_mutex);
    gate->stopped.store(false);
    gate->paused.store(false);
    gate->live_overruns.store(0);
    gate->echo_drops.store(0);
    gate->pause_clock = PauseClock{};
}

}  // namespace tsl::audio
