#pragma once
// Switching the window "main" between its two modes, and reading the mode in force. Event-loop
// thread (the two commands are short commands; the window operations need that thread). The
// WindowModeState mutex is taken briefly three times and never held during a window operation.
#include "app/app_handle.h"
#include "app/window_mode_state.h"
#include "common/text_result.h"

#include <cstdint>
#include <string>

namespace tsl::app {

/// Applies the target mode's geometry to the window "main" (the stored one when it is still on a
/// monitor, else the mode's default), remembers it, saves the geometry, broadcasts "window-mode",
/// relabels the tray and prints "[window] mode: {hud|full}". Answers the mode now in force, or
/// the text of the first window operation that failed (the mode and geometries then stay as they
/// were): "there is no main window to switch" without the window.
TextResult<WindowMode> switch_window_mode(AppHandle& app, WindowModeState& state,
                                          WindowMode target);

/// The mode in force.
WindowMode window_mode_query(WindowModeState& state);

}  // namespace tsl::app
