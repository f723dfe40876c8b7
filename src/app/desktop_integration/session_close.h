#pragma once
// Closing the window or quitting from the tray while a capture may run: the capture is told to
// stop, the close is held back, and a short-lived thread has window "main" destroyed on the
// event-loop thread once the capture thread has ended, or 1.5 s later at the latest; the event
// loop, and with it the application, ends with the window. Event-loop thread; the wait runs on a
// thread of its own, and each request during one wait starts another.
#include "app/app_handle.h"
#include "app/app_state.h"

#include <memory>

namespace tsl::app {

/// True when a capture thread was running and its end has been started (the caller then keeps
/// the window open and leaves its end to the wait thread); false, printing nothing, without one.
bool end_session_on_close(const AppHandlePtr& app);

/// The wait thread's body: polls `capture_thread_running` every 20 ms until it is clear or 1.5 s
/// have passed, prints how the wait ended, then posts the destruction of window "main"
/// ("[app] window close: destroy failed: {}" when that fails). Nothing is destroyed once the
/// application is gone.
void window_close_thread(const std::weak_ptr<AppHandle>& app,
                         const SharedFlag& capture_thread_running);

/// The tray's quit: sets AppState's quitting flag and saves the window geometry, then ends the
/// session first when a capture runs, else ends the application at once with code 0.
void quit_from_tray(const AppHandlePtr& app);

}  // namespace tsl::app
