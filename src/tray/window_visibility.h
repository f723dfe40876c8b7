#pragma once
// The rules that keep something in sight that shows the capture state while a session listens:
// whether the hide shortcut hides, minimises, brings the window back or refuses; what a
// minimise by the user leads to; and when a tray sync must bring the window back. Pure;
// thread-safe. The window queries come in as optionals: none when the query failed.
#include <functional>
#include <optional>

namespace tsl::tray {

/// What the window reported; none for a query that failed.
struct WindowSight {
    std::optional<bool> visible;
    std::optional<bool> minimised;
};

/// Not visible or minimised; a failed query counts as visible and not minimised.
bool out_of_sight(const WindowSight& sight);

enum class HideStep {
    /// The window is out of sight: the shortcut shows it again.
    ShowAgain,
    /// No live session: "not hidden: the session has already ended".
    RefuseSessionEnded,
    /// The tray carries the state.
    Hide,
    /// The window's state icon carries it.
    Minimise,
    /// Nothing can carry it: the window stays.
    RefuseNothingCarries,
};

/// The hide shortcut's decision. `tray_can_carry` is asked only when the answer depends on it.
HideStep decide_hide(const WindowSight& sight, bool live_session, bool overlay_shown,
                     const std::function<bool()>& tray_can_carry);

enum class MinimiseStep {
    /// Not (visibly) minimised, or no application state: nothing to do.
    Nothing,
    /// The tray carries the state: hide the minimised window.
    HideToTray,
    /// Nothing carries the state of a live session: bring the window back or end the session.
    EndSessionUnseen,
    /// The taskbar entry with its state icon stays.
    StayMinimised,
};

/// What follows a resize that may have minimised the window. A failed minimised query stops;
/// a failed visibility query counts as visible. `tray_can_carry` is asked only when needed.
MinimiseStep decide_minimise(const WindowSight& sight, bool overlay_shown, bool live_session,
                             const std::function<bool()>& tray_can_carry);

/// Whether a tray sync that found the tray not lost must bring the window back: unless the tray
/// carries the state, when the state icon is shown and the window is hidden, or when no state
/// icon is shown while a live session runs and the window is out of sight.
bool window_must_come_back(bool tray_carries, bool overlay_shown, bool hidden, bool out_of_sight,
                           bool live_session);

}  // namespace tsl::tray
