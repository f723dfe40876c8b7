#pragma once
// The pause and stop state of one capture. A CaptureGate is a cheap handle: every copy (the
// owner, the stream handle, each frame producer, the silence filler, the pipeline's sink) sees
// the same members. Thread-safe: the counters and flags are atomics; the pause clock is guarded
// by its own mutex, which every gate operation takes first and releases last.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tsl::audio {

/// When the current pause began (none while running) and the sum of all finished pauses.
struct PauseClock {
    std::optional<std::uint64_t> pause_started_ns;
    std::chrono::nanoseconds paused_total{0};
};

struct CaptureGateMembers {
    /// Set while the capture is paused; the data path discards audio while it is set. Read
    /// without a lock; written only under pause_clock_mutex.
    std::atomic<bool> paused{false};
    /// Set by the stop command and when the window closes during a session; the pipeline's
    /// sink drops frames while it is set. Cleared only by reset_capture_gate.
    std::atomic<bool> stopped{false};
    /// Incremented on every transition into paused.
    std::atomic<std::uint64_t> pause_epoch{0};
    /// Incremented by the capture loop once for every pause it processes.
    std::atomic<std::uint64_t> pauses_handled{0};
    /// Incremented by the pipeline's sink for every frame it drops while paused or stopped.
    std::atomic<std::uint64_t> frames_dropped{0};
    /// Incremented by the capture loop when a live queue overflows or drops its oldest entry.
    std::atomic<std::uint64_t> live_overruns{0};
    /// Incremented by the capture loop when it drops microphone speech as echo.
    std::atomic<std::uint64_t> echo_drops{0};

    std::mutex pause_clock_mutex;
    PauseClock pause_clock;  // guarded by pause_clock_mutex
};

class CaptureGate {
public:
    /// A fresh gate: running, not stopped, every counter 0.
    CaptureGate() : members_(std::make_shared<CaptureGateMembers>()) {}

    CaptureGateMembers* operator->() const { return members_.get(); }
    CaptureGateMembers& operator*() const { return *members_; }

    bool operator==(const CaptureGate&) const = default;  // same shared state

private:
    // Shared by design: every holder of the capture must observe one pause state.
    std::shared_ptr<CaptureGateMembers> members_;
};

/// A gate with every member fresh.
CaptureGate new_capture_shared_state();

/// Sets `paused` and returns its value before the call. Entering a pause stamps its start and
/// increments pause_epoch; leaving one adds its length to the paused total. Setting the value it
/// already has changes nothing.
bool set_capture_paused(const CaptureGate& gate, bool paused);
bool set_capture_paused(const CaptureGate& gate, bool paused, std::uint64_t now_ns);

/// Whether the capture is paused and how many pauses it has entered, read together (under the
/// pause clock's lock), so a pause and its resume that came between two readings show as an epoch
/// that moved while `paused` is false.
struct PauseReading {
    bool paused = false;
    std::uint64_t epoch = 0;
};
PauseReading read_pause(const CaptureGate& gate);

/// The sum of all finished pauses plus the running pause, if any.
std::chrono::nanoseconds capture_paused_total(const CaptureGate& gate);
std::chrono::nanoseconds capture_paused_total(const CaptureGate& gate, std::uint64_t now_ns);

/// Clears the gate for a new session: not stopped, not paused, live_overruns and echo_drops 0,
/// no pause running and a zero paused total. pause_epoch, pauses_handled and frames_dropped keep
/// their values.
void reset_capture_gate(const CaptureGate& gate);

}  // namespace tsl::audio
