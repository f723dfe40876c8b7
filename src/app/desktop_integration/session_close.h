#pragma once
// Closing the window, quitting from the tray or a SIGINT/SIGTERM while a capture may run or a
// session start or model change is in flight: the capture is told to stop, the close is held
// back, and a short-lived thread has window "main" destroyed on the event-loop thread once the
// capture thread and what was in flight have ended, or 1.5 s later at the latest; the event
// loop, and with it the application, ends with the window. Event-loop thread; the wait runs on a
// thread of its own, and each request during one wait starts another.
#include "app/app_handle.h"
#include "app/app_state.h"

#include <memory>

namespace tsl::app {

/// What the exit waits for, shared with AppState so that the wait holds no application.
struct ExitWait {
    SharedFlag capture_thread_running;
    SharedCounter starts_in_flight;
    SharedCounter shortcut_releases_in_flight;
    audio::CaptureGate gate;
};

/// Sets AppState's quitting flag first, so that no start or model change opens a session from
/// then on. True when a capture thread runs, a start or model change is in flight or the ended
/// session's shortcuts are still being released, and its end has been started (the caller then
/// keeps the window open and leaves its end to the wait thread); false, printing nothing, without
/// either.
bool end_session_on_close(const AppHandlePtr& app);

/// The wait thread's body: every 20 ms stops the capture thread that runs (also one a start in
/// flight began) and looks again, until no capture thread runs, no start or model change is in
/// flight and the session's shortcuts are released, or 1.5 s have passed; prints how the wait
/// ended, then posts the destruction of window "main" ("[app] window close: destroy failed: {}"
/// when that fails). Nothing is destroyed once the application is gone.
void window_close_thread(const std::weak_ptr<AppHandle>& app, const ExitWait& wait);

/// The tray's quit, SIGINT and SIGTERM: saves the window geometry, then ends the session (and
/// what is in flight) first as the close does, else ends the application at once with code 0.
void quit_application(const AppHandlePtr& app);

}  // namespace tsl::app
