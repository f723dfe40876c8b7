#pragma once
// The pause, resume and stop commands of a listening session. They change only the session's
// capture gate and flags and publish the resulting capture state; the capture loop reacts to the
// gate. Thread rule: the dispatcher runs them on the event-loop thread, one at a time, while the
// capture thread, the workers and the stream callbacks read the gate's atomic flags.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/dispatch/command_call.h"
#include "common/text_result.h"

#include <tl/expected.hpp>

#include <string>

namespace tsl::app {

/// The page's answer: null on success, else the text.
inline CommandResult outcome_reply(TextResult<void> outcome) {
    if (!outcome) {
        return command_error(std::move(outcome).error());
    }
    return null_reply();
}

/// Closes the gate (both sources' frames are dropped) and publishes Paused, or DeviceLost with
/// the stored failure kind when the session is lost. Takes no lock. Fails with
/// "capture has not been started" without a session.
TextResult<void> pause_capture(const AppHandlePtr& app, AppState& state);

/// Under "provider hand-off": refuses while a provider hand-off waits for its acknowledgement
/// ("wait for the provider connection to finish before resuming"), or without a session
/// ("capture has not been started"); else publishes DeviceLost, else DeviceDegraded (with the
/// stored kind), else Running, and then opens the gate (the capture loop, rebuilding the streams,
/// may follow with the devices back). A poisoned lock gives
/// "provider hand-off lock is poisoned".
TextResult<void> resume_capture(const AppHandlePtr& app, AppState& state);

/// Under "capture transition": sets stop_requested and clears a pending provider hand-off (also
/// without a session, which then fails with "capture has not been started"), raises the gate's
/// stopped flag, and when no capture thread is left to see it ends the session here and
/// publishes Stopped (after releasing the lock). A poisoned lock gives
/// "capture transition lock is poisoned".
TextResult<void> end_session_command(const AppHandlePtr& app, AppState& state);

}  // namespace tsl::app
