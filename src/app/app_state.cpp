/*
 * Sets up the session's shared cells, with flags false and counters at zero, and implements the
 * named locks and the helpers that hand out those cells or read their current values.
 */
#include "app/app_state.h"

#include <fmt/format.h>

namespace tsl::app {
namespace {

SharedFlag shared_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

}  // namespace

Result<PoisonableMutex::Guard> NamedLock::lock() {
    // The guard is held before the poison check; the error return destroys it, which releases the
    // mutex.
    PoisonableMutex::Guard guard = mutex_.lock();
    if (guard.poisoned()) {
        return fail(fmt::format("{} lock is poisoned", name_));
    }
    return guard;
}

// The shared cells are made in the order the start-up lists them.
AppState::AppState(std::string playbook_name)
    : playbook(std::move(playbook_name)),
      session_active(shared_flag()),
      stop_requested(shared_flag()),
      mic_check_running(shared_flag()),
      tray_up(shared_flag()),
      capture_thread_running(shared_flag()),
      model_handoff_active(shared_flag()),
      starts_in_flight(std::make_shared<std::atomic<std::uint64_t>>(0)),
      shortcut_releases_in_flight(std::make_shared<std::atomic<std::uint64_t>>(0)),
      session_generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      device_lost(shared_flag()),
      device_degraded(shared_flag()),
      failure_kind(std::make_shared<std::atomic<std::uint8_t>>(kFailureKindAudioDevice)),
      capture_state(std::make_shared<CaptureStatusCell>()),
      capture_gate(audio::new_capture_shared_state()) {}

// Copies the pointers, not the values, so a thread holding the result keeps these cells alive even
// after AppState is gone.
SessionFlags session_flags(const AppState& state) {
    return SessionFlags{state.session_active, state.device_lost, state.device_degraded,
                        state.failure_kind, state.model_handoff_active};
}

bool session_is_live(const AppState& state) {
    // Three separate loads, not one snapshot: a stop or loss can land in between, so the answer
    // may already be out of date.
    return state.session_active->load() && !state.device_lost->load() &&
           !state.stop_requested->load();
}

CaptureStatus capture_state_snapshot(const AppState& state) {
    return capture_state_snapshot_of(*state.capture_state);
}

}  // namespace tsl::app
