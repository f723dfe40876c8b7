#pragma once
// The geometry bookkeeping of the window "main": recording where the user moved or resized it,
// for the mode in force, and writing the remembered geometries to settings.json. Event-loop
// thread (tracking queries the window, with the WindowModeState mutex held).
#include "app/app_handle.h"
#include "app/window_mode_state.h"
#include "app/desktop_integration/window_system_ports.h"

#include <cstdint>

namespace tsl::app {

/// Moves and resizes reported this soon after a switch are the switch's own.
inline constexpr std::uint64_t kSwitchSettleNs = 400'000'000;

/// Stores the window's present rectangle as the geometry of the mode in force, unless the event
/// is to be ignored: within 400 ms after a switch, while maximised or minimised, while the frame
/// does not match the mode, when the rectangle cannot be read or is not usable, or when it lies
/// on no monitor. Nothing is written to the file. Without WindowModeState nothing happens.
void track_window_geometry(AppHandle& app, DesktopWindow& window);
/// The same at the monotonic instant `now_ns`.
void track_window_geometry(WindowModeState& state, DesktopWindow& window, std::uint64_t now_ns);

/// Writes the geometries in force to settings.json; without a settings path nothing happens. A
/// failure is only logged ("[window] the geometry could not be saved: {}").
void save_window_geometry(WindowModeState& state);
/// The same when WindowModeState is managed.
void save_window_geometry(AppHandle& app);

}  // namespace tsl::app
