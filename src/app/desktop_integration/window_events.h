#pragma once
// The window-event handler: keeps the geometry bookkeeping of the window "main" up to date,
// applies the minimise rule after its resizes, and turns a close request during a running
// capture into the orderly end of the session. Event-loop thread; holds no lock.
#include "app/app_handle.h"

#include <string_view>

namespace tsl::app {

enum class WindowEventType { Moved, Resized, CloseRequested };

/// Handles one event of the window `label`. Answers true when a close request must be held back
/// (the window is then destroyed once the capture has stopped); false otherwise.
bool on_window_event(const AppHandlePtr& app, std::string_view label, WindowEventType type);

}  // namespace tsl::app
