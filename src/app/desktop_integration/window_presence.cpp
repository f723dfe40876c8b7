/*
 * Hides, minimises and brings back the main window according to what can still display the capture
 * state. hide_main_window and minimize_to_tray collect the window's sight, the session state and
 * the overlay flag, hand them with a tray probe to the decision functions in the tray module, and
 * carry out the step returned. The ways back go through show_main_window, which restores the
 * stored place and handles the focus. end_session_unseen is the last resort: it tries to show the
 * window and asks for the session to end when that cannot be confirmed.
 */
#include "app/desktop_integration/window_presence.h"

#include "app/app_state.h"
#include "app/desktop_integration/window_system_ports.h"
#include "app/desktop_integration/tray_control.h"
#include "app/session/capture_control.h"
#include "app/window_mode_state.h"
#include "common/log.h"
#include "common/monotonic_clock.h"
#include "tray/window_visibility.h"

namespace tsl::app {
namespace {

// Keeps a failed query apart from a plain false, so the decision functions can tell unknown from
// no.
std::optional<bool> queried(Result<bool> answer) {
    return answer ? std::optional<bool>(*answer) : std::nullopt;
}

// A hidden window is mapped anew when it is shown, and the window manager would place it as a
// new window. It comes back at the rectangle stored for its mode instead, and the places the
// window manager reports while it is shown are not taken for the user's own moves (they fall in
// the settling time of a switch the program makes itself).
void keep_stored_place_for_show(AppHandle& app, DesktopWindow& window) {
    const auto modes = app.state<WindowModeState>();
    if (!modes) {
        return;
    }
    std::optional<WindowGeometry> stored;
    {
        auto data = modes->data.lock();
        // Stamped before the checks below, so the events of the coming show are ignored even when
        // no place is restored.
        data->last_programmatic_switch_ns = monotonic_now_ns();
        stored = data->mode == WindowMode::Hud ? data->hud_geometry : data->full_geometry;
    }
    const auto visible = window.is_visible();
    const auto maximised = window.is_maximised();
    // The place is set only on a window known to be hidden and known not to be maximised; a failed
    // query leaves it where it is.
    if (!stored || !visible || *visible || !maximised || *maximised) {
        return;
    }
    if (const Status moved = window.set_outer_position({stored->x, stored->y}); !moved) {
        log::error("[window] restoring the place failed: {:#}", moved.error());
    }
    // Attempted even when the move failed, and neither failure keeps the window from being shown.
    if (const Status sized = window.set_inner_size({stored->width, stored->height}); !sized) {
        log::error("[window] restoring the size failed: {:#}", sized.error());
    }
}

}  // namespace

tray::WindowSight sight_of(DesktopWindow& window) {
    return tray::WindowSight{queried(window.is_visible()), queried(window.is_minimised())};
}

bool main_window_is_hud(AppHandle& app) {
    const auto modes = app.state<WindowModeState>();
    return modes && modes->data.lock()->mode == WindowMode::Hud;
}

bool show_main_window(AppHandle& app, bool give_focus_back) {
    const auto window = app.state<DesktopWindow>();
    if (!window) {
        return false;
    }
    // Read before the window is shown, because showing may move the focus and the former holder
    // would then be lost.
    const auto foreground = window->foreground_window();
    // Compared with the foreground window below; when the two are equal, or either is unknown, the
    // window is shown the ordinary way.
    const auto own = window->native_handle();
    // The HUD is mapped without taking the focus: a request to give the focus back would reach
    // the window manager before it has handled the map, which then focuses the HUD anyway.
    const bool keep_focus_away =
        give_focus_back && own && foreground && *foreground != *own && main_window_is_hud(app);
    if (const Status restored = window->unminimise(); !restored) {
        log::error("[window] restoring failed: {:#}", restored.error());
    }
    keep_stored_place_for_show(app, *window);
    if (const Status shown = keep_focus_away ? window->show_without_focus() : window->show();
        !shown) {
        log::error("[window] showing failed: {:#}", shown.error());
        return false;
    }
    log::info("[window] shown");
    // keep_focus_away implies that `foreground` holds a value, so it can be dereferenced. A
    // refused request is not logged, and the answer stays true because the window is shown.
    if (keep_focus_away && window->set_foreground_window(*foreground)) {
        log::info("[window] HUD shown without keeping the focus");
    }
    return true;
}

void show_window_for_hotkey(AppHandle& app) {
    const auto window = app.state<DesktopWindow>();
    if (!window) {
        return;
    }
    // A failed visibility query does not count here; a failed minimised one is "not minimised".
    const auto visible = window->is_visible();
    const bool hidden = visible && !*visible;
    if (hidden || window->is_minimised().value_or(false)) {
        show_main_window(app, true);
    }
}

void show_window_after_session_end(AppHandle& app) {
    const auto window = app.state<DesktopWindow>();
    if (!window || !tray::out_of_sight(sight_of(*window))) {
        return;
    }
    log::info("[window] the session ended while out of sight — showing the window");
    show_main_window(app, false);
}

bool refresh_tray_now(const AppHandlePtr& app) {
    const auto state = app->state<AppState>();
    // Without a tray that is up the answer is a quiet no: nothing is logged and no update is
    // scheduled.
    if (!state || !state->tray_up->load()) {
        return false;
    }
    const CaptureStatus status = current_capture_state(*app);
    const auto host = app->state<TrayHost>();
    // Setting the tooltip doubles as the probe: an icon created earlier counts only if it still
    // accepts the text now.
    if (host && host->has_icon(tray::kTrayIconId) &&
        host->set_tooltip(current_tray_tooltip(status))) {
        return true;
    }
    log::error("[tray] the tray icon did not answer — the window stays in sight");
    schedule_tray_update(app, status.state, status.failure);
    return false;
}

bool tray_icon_is_promoted(AppHandle& app) {
    const auto host = app.state<TrayHost>();
    return host && host->shown_by_host();
}

bool tray_can_carry_state(const AppHandlePtr& app) {
    // The probe runs first and has side effects: it refreshes the tooltip, or may log and schedule
    // an update, even when no host shows the icon.
    return refresh_tray_now(app) && tray_icon_is_promoted(*app);
}

void hide_main_window(const AppHandlePtr& app) {
    const auto window = app->state<DesktopWindow>();
    const auto state = app->state<AppState>();
    if (!window || !state) {
        return;
    }
    // The tray check goes in as a callable, since it has side effects and decide_hide settles
    // whether it is run. The live flag comes before the overlay flag here, while decide_minimise
    // takes them the other way round.
    const tray::HideStep step =
        tray::decide_hide(sight_of(*window), session_is_live(*state), state->overlay_shown.load(),
                          [&app] { return tray_can_carry_state(app); });
    switch (step) {
        case tray::HideStep::ShowAgain:
            show_main_window(*app, true);
            return;
        case tray::HideStep::RefuseSessionEnded:
            log::info("[window] not hidden: the session has already ended");
            return;
        case tray::HideStep::Hide:
            if (const Status hidden = window->hide(); !hidden) {
                log::error("[window] hiding failed: {:#}", hidden.error());
            } else {
                log::info("[window] hidden — the tray carries the capture state");
            }
            return;
        case tray::HideStep::Minimise:
            if (const Status minimised = window->minimise(); !minimised) {
                log::error("[window] minimizing failed: {:#}", minimised.error());
            } else {
                log::info(
                    "[window] minimized, not hidden — no tray icon is pinned next to the clock, "
                    "so the taskbar button carries the capture state");
            }
            return;
        case tray::HideStep::RefuseNothingCarries:
            log::info(
                "[window] not hidden: neither a tray icon nor the taskbar overlay can carry the "
                "capture state");
            return;
    }
}

void minimize_to_tray(const AppHandlePtr& app) {
    const auto window = app->state<DesktopWindow>();
    if (!window) {
        return;
    }
    const tray::WindowSight sight = sight_of(*window);
    const auto state = app->state<AppState>();
    if (!state) {
        return;
    }
    switch (tray::decide_minimise(sight, state->overlay_shown.load(), session_is_live(*state),
                                  [&app] { return tray_can_carry_state(app); })) {
        case tray::MinimiseStep::Nothing:
        case tray::MinimiseStep::StayMinimised:
            return;
        case tray::MinimiseStep::HideToTray:
            if (const Status hidden = window->hide(); !hidden) {
                log::error("[window] minimizing to the tray failed: {:#}", hidden.error());
            } else {
                log::info("[window] minimized to the tray");
            }
            return;
        case tray::MinimiseStep::EndSessionUnseen:
            log::error(
                "[window] not minimized: neither a tray icon nor the taskbar overlay can carry "
                "the capture state");
            // This does not end the session at once: the window is first brought back, and the
            // session is ended only if that fails.
            end_session_unseen(app);
            return;
    }
}

void end_session_unseen(const AppHandlePtr& app) {
    const auto window = app->state<DesktopWindow>();
    if (!window) {
        return;
    }
    const auto visible = window->is_visible();
    // A visible window ends the call unless it is known to be minimised. A failed visibility query
    // counts as out of sight and goes on to the attempt.
    if (visible && *visible) {
        const auto minimised = window->is_minimised();
        if (!minimised || !*minimised) {
            return;
        }
    }
    const bool shown = show_main_window(*app, false);
    // The window is queried anew rather than relying on the answer of show_main_window. Only a
    // window confirmed as visible and not minimised will do here; a failed query leads on to
    // ending the session.
    const bool visible_now = window->is_visible().value_or(false);
    const auto minimised_now = window->is_minimised();
    if (shown && visible_now && minimised_now && !*minimised_now) {
        return;
    }
    log::error(
        "[window] the window could not be brought back — ending the session rather than "
        "listening invisibly");
    const auto state = app->state<AppState>();
    if (!state) {
        return;
    }
    if (const TextResult<void> ended = end_session_command(app, *state); !ended) {
        log::error("[window] ending the session failed: {}", ended.error());
    }
}

}  // namespace tsl::app
