#include "app/session/capture_control.h"

#include "app/capture_state/capture_state_publisher.h"
#include "app/dispatch/command_call.h"
#include "common/log.h"
#include "common/text_result.h"

#include <optional>

namespace tsl::app {
namespace {

constexpr const char* kNotStarted = "capture has not been started";

CaptureFailure stored_failure(const AppState& state) {
    return state.failure_kind->load() == kFailureKindTranscription ? CaptureFailure::Transcription
                                                                   : CaptureFailure::AudioDevice;
}

}  // namespace

TextResult<void> pause_capture(const AppHandlePtr& app, AppState& state) {
    const bool active = state.session_active->load();
    const bool lost = state.device_lost->load();
    const CaptureFailure failure = stored_failure(state);
    if (!active) {
        return command_error(kNotStarted);
    }
    const CaptureState next = lost ? CaptureState::DeviceLost : CaptureState::Paused;
    if (!audio::set_capture_paused(state.capture_gate, true)) {
        log::info("[app] pause requested — dropping frames from both sources");
    }
    publish_capture_state(app, next, failure);
    return {};
}

TextResult<void> resume_capture(const AppHandlePtr& app, AppState& state) {
    auto handoff = state.provider_handoff_lock.lock();
    if (!handoff) {
        return command_error(handoff.error().message());
    }
    if (state.pending_handoff_generation.load() != 0) {
        return command_error("wait for the provider connection to finish before resuming");
    }
    const bool active = state.session_active->load();
    const bool lost = state.device_lost->load();
    const bool degraded = state.device_degraded->load();
    const CaptureFailure failure = stored_failure(state);
    if (!active) {
        return command_error(kNotStarted);
    }
    CaptureState next = CaptureState::Running;
    if (lost) {
        next = CaptureState::DeviceLost;
    } else if (degraded) {
        next = CaptureState::DeviceDegraded;
    }
    // Still under "provider hand-off": a provider activation cannot start a hand-off between
    // the check above and this state. Published before the gate opens: the capture loop rebuilds
    // the streams once it sees the gate open, and the state it then announces (the devices back)
    // must not be followed by this older one.
    publish_capture_state(app, next, failure);
    if (audio::set_capture_paused(state.capture_gate, false)) {
        log::info("[app] resume requested — capture continues in the same session");
    }
    return {};
}

TextResult<void> end_session_command(const AppHandlePtr& app, AppState& state) {
    {
        auto transition = state.capture_transition_lock.lock();
        if (!transition) {
            return command_error(transition.error().message());
        }
        // Also without a session: a start still preparing its engines sees it and refuses.
        state.stop_requested->store(true);
        state.pending_handoff_generation.store(0);
        const bool active = state.session_active->load();
        const bool thread_running = state.capture_thread_running->load();
        if (!active) {
            return command_error(kNotStarted);
        }
        if (!state.capture_gate->stopped.exchange(true)) {
            log::info("[app] stop requested — ending the session and wiping its buffers");
        }
        if (thread_running) {
            // The loop sees the flag within one wait and publishes Stopped when it ends.
            return {};
        }
        log::info("[app] stop requested — no capture thread left to observe it, ending here");
        end_session_consent(state.capture_gate, session_flags(state));
    }
    publish_capture_state(app, CaptureState::Stopped, CaptureFailure::AudioDevice);
    return {};
}

}  // namespace tsl::app
