/*
 * Decides from plain values what should happen to the window, and leaves acting on the answer to
 * the caller. The checks run in order of precedence, and the tray callback is called at most once
 * per decision, after the cheaper checks have failed to settle it.
 */
#include "tray/window_visibility.h"

namespace tsl::tray {

bool out_of_sight(const WindowSight& sight) {
    return !sight.visible.value_or(true) || sight.minimised.value_or(false);
}

HideStep decide_hide(const WindowSight& sight, bool live_session, bool overlay_shown,
                     const std::function<bool()>& tray_can_carry) {
    if (out_of_sight(sight)) {
        return HideStep::ShowAgain;
    }
    if (!live_session) {
        return HideStep::RefuseSessionEnded;
    }
    if (tray_can_carry()) {
        return HideStep::Hide;
    }
    if (overlay_shown) {
        return HideStep::Minimise;
    }
    return HideStep::RefuseNothingCarries;
}

MinimiseStep decide_minimise(const WindowSight& sight, bool overlay_shown, bool live_session,
                             const std::function<bool()>& tray_can_carry) {
    // A window that is already hidden gives Nothing even when minimised, so hiding it does not
    // trigger a second step.
    if (!sight.minimised.value_or(false) || !sight.visible.value_or(true)) {
        return MinimiseStep::Nothing;
    }
    if (tray_can_carry()) {
        return MinimiseStep::HideToTray;
    }
    if (!overlay_shown && live_session) {
        return MinimiseStep::EndSessionUnseen;
    }
    return MinimiseStep::StayMinimised;
}

bool window_must_come_back(bool tray_carries, bool overlay_shown, bool hidden, bool out_of_sight,
                           bool live_session) {
    if (tray_carries) {
        return false;
    }
    // With the overlay shown, a merely minimised window may stay; without it, minimised is already
    // too little for a live session.
    return (overlay_shown && hidden) || (!overlay_shown && live_session && out_of_sight);
}

}  // namespace tsl::tray
