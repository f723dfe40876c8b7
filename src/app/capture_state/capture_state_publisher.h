#pragma once
// The one publisher of capture-state changes, the capture loop's wrapper around it, the session
// end, the window title of a state and the predicates the provider code asks. Thread-safe:
// callable from any thread. The capture-state mutex is held only to store or read the pair and
// the session-shortcut mutex only to list its filled slots; no lock spans the publisher's steps,
// so two publishers may interleave and the last store wins.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/wire/serialised_enums.h"
#include "audio/capture_gate.h"

#include <string>

namespace tsl::app {

/// Logs the state, releases the session's shortcuts unless the state keeps them (Running,
/// Paused, DeviceDegraded), stores the pair, emits "capture-state", retitles the window "main",
/// schedules the tray refresh, brings the window back after Stopped or DeviceLost (unless the
/// application is quitting) and starts the deferred credential deletion after Stopped. Compares
/// nothing with the stored state: publishing it again repeats every step. Failures of the event,
/// the title and the scheduling are logged and the remaining steps still run; a poisoned
/// capture-state mutex or a thread that cannot be started ends the process.
void publish_capture_state(const AppHandlePtr& app, CaptureState state, CaptureFailure failure);

/// Emits "capture-state" with the stored pair and `first_line` as its cloud failure, and logs
/// "[app] cloud transcription failed: {}". Changes nothing: the session goes on. The pair is read
/// and the event emitted under the capture-state mutex, so a state published meanwhile is never
/// followed by an older one.
void publish_cloud_failure(AppHandle& app, std::string_view first_line);

/// What the capture loop holds to publish: the handle, the session's gate and the AppState
/// flags the wrapper keeps in step with what it announces, and the session it belongs to.
struct LoopPublishContext {
    AppHandlePtr app;
    audio::CaptureGate gate;
    SessionFlags flags;
    SharedCounter session_generation;
    /// The loop's session: session_generation's value when it started.
    std::uint64_t generation = 0;
};

/// The context of a loop of the state's current session.
LoopPublishContext loop_publish_context(AppHandlePtr app, const AppState& state);

/// The loop's session is no longer the current one: a newer session has started since.
bool is_stale_session(const LoopPublishContext& context);

/// Publishes for the capture loop. DeviceDegraded and DeviceLost first record the failure kind
/// and their flag. Stopped is, in this order: the end of a pipeline retired by a paused model
/// hand-off (clears the session flags, publishes nothing: Paused stays), the end after a stop
/// request (the session end, then Stopped), or an end nobody asked for (Stopped with the session
/// kept and marked lost until it is stopped). Other states are published unchanged. A loop of an
/// older session (is_stale_session) changes no flag and publishes nothing.
void publish_loop_capture_state(const LoopPublishContext& context, CaptureState state,
                                CaptureFailure failure);

/// Publishes for the capture loop once every capture side delivers again after a device problem
/// it announced: clears the lost and degraded flags, then publishes `state` as
/// publish_loop_capture_state does (Running, or the loss of a transcription worker that is still
/// gone, which sets its flag again). A loop of an older session changes nothing.
void publish_loop_devices_back(const LoopPublishContext& context, CaptureState state,
                               CaptureFailure failure);

/// The session end: clears the cloud transcription consent, the lost and degraded flags, the
/// gate (reset_capture_gate) and the session flag, then logs
/// "[app] session ended — a new session needs consent again". Publishes nothing.
void end_session_consent(const audio::CaptureGate& gate, const SessionFlags& flags);

/// The session end on AppState's own cells followed by publishing Stopped: the stop command
/// when no capture thread is left, and the model change that cannot go on with its session.
void end_session_and_publish_stopped(const AppHandlePtr& app, AppState& state);

/// "Tessaline" for Idle, else "Tessaline — " and the state's label word ("Listening",
/// "STT problem", ...). Titles the window and serves as the tray tooltip.
std::string capture_state_label(CaptureState state, CaptureFailure failure);

/// True while Paused, or with no session active and the state Idle or Stopped.
bool provider_change_allowed(const AppState& state);
bool provider_reconfigure_allowed(const AppState& state);
bool credential_edit_allowed(const AppState& state);
/// True with no session active and the state Idle or Stopped (Paused does not count).
bool no_listening_session(const AppState& state);

}  // namespace tsl::app
