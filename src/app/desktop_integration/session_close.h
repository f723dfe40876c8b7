#pragma once
// Quitting from the tray while a capture may run: the capture is told to stop and the
// application ends once the capture thread has ended, or 1.5 s later at the latest. Event-loop
// thread; the wait runs on a short-lived thread of its own.
#include "app/app_handle.h"

namespace tsl::app {

/// True when a capture thread was running and its end has been started (the caller then leaves
/// the ending to the wait thread); false, printing nothing, without one.
bool end_session_on_close(const AppHandlePtr& app);

/// The tray's quit: sets AppState's quitting flag, then ends the session first when a capture
/// runs, else ends the application at once with code 0.
void quit_from_tray(const AppHandlePtr& app);

}  // namespace tsl::app
