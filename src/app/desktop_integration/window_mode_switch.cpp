/*
 * Moves the main window between a framed, maximised form and a frameless HUD that stays on top. A
 * switch reads the monitors once, copies the mode and geometries out of the shared state, picks a
 * rectangle through the placement functions and applies it step by step. The mode and rectangle
 * are recorded, saved and announced only after the last step has succeeded. The shared switch time
 * is stamped both before and after the window operations.
 */
#include "app/desktop_integration/window_mode_switch.h"

#include "app/app_state.h"
#include "app/desktop_integration/window_geometry_tracking.h"
#include "app/desktop_integration/window_placement.h"
#include "app/desktop_integration/window_system_ports.h"
#include "app/desktop_integration/tray_control.h"
#include "app/wire/event_payloads.h"
#include "common/log.h"
#include "common/monotonic_clock.h"
#include "common/text_result.h"

#include <fmt/format.h>

#include <cmath>

namespace tsl::app {
namespace {

using platform::desktop::ScreenPoint;
using platform::desktop::ScreenSize;

constexpr double kScaleTolerance = 1e-9;

/// What the window system tells about the monitors and the window's scale; a query that fails
/// gives an empty list, no monitor, or the scale 1.0.
struct MonitorReadings {
    std::vector<MonitorEntry> monitors;
    std::optional<MonitorEntry> primary;
    std::optional<MonitorEntry> current;
    double window_scale = 1.0;
};

std::optional<MonitorEntry> read_monitor(
    const Result<std::optional<platform::desktop::MonitorInfo>>& answer) {
    // Two levels to unwrap: the query itself can fail, or it can succeed and name no monitor.
    // Callers treat both the same, so the error text is dropped here.
    if (!answer || !*answer) {
        return std::nullopt;
    }
    return monitor_entry(**answer);
}

MonitorReadings read_monitors(DesktopWindow& window) {
    MonitorReadings readings;
    if (const auto monitors = window.available_monitors()) {
        readings.monitors = monitor_entries(*monitors);
    }
    readings.primary = read_monitor(window.primary_monitor());
    readings.current = read_monitor(window.current_monitor());
    if (const auto scale = window.scale_factor()) {
        readings.window_scale = *scale;
    }
    return readings;
}

// A failed query counts as not maximised.
bool is_maximised(DesktopWindow& window) {
    const auto answer = window.is_maximised();
    return answer && *answer;
}

std::string step_failed(std::string_view what, const Error& error) {
    return fmt::format("{}: {}", what, render_joined(error));
}

/// Puts the window into `mode` at `target`, in the order the frame, the stacking, the place and
/// the size need; the first failure ends it.
TextResult<void> apply_mode(DesktopWindow& window, WindowMode mode, const WindowGeometry& target,
                            double target_scale, double window_scale) {
    const bool hud = mode == WindowMode::Hud;
    if (auto kept = window.set_taskbar_entry(true); !kept) {
        return tl::unexpected(step_failed("the taskbar entry could not be kept", kept.error()));
    }
    // The rectangle is meant for the window in its normal state, so a maximised one is restored
    // before it is moved and sized.
    if (is_maximised(window)) {
        if (auto restored = window.unmaximise(); !restored) {
            return tl::unexpected(
                step_failed("the window could not be restored", restored.error()));
        }
    }
    // The frame changes before the place and size because the position is the frame's corner and
    // the size is the area inside it; changing the frame afterwards could disturb what was just
    // set.
    if (auto framed = window.set_decorations(!hud); !framed) {
        return tl::unexpected(step_failed("the window frame could not be changed", framed.error()));
    }
    if (auto stacked = window.set_always_on_top(hud); !stacked) {
        return tl::unexpected(
            step_failed("the always-on-top state could not be changed", stacked.error()));
    }
    if (auto moved = window.set_outer_position(ScreenPoint{target.x, target.y}); !moved) {
        return tl::unexpected(step_failed("the window could not be moved", moved.error()));
    }
    const ScreenSize size{target.width, target.height};
    if (auto resized = window.set_inner_size(size); !resized) {
        return tl::unexpected(step_failed("the window could not be resized", resized.error()));
    }
    // Moving onto a monitor of another scale rescales the window once it gets there; the second
    // resize gives it the size meant for that monitor.
    if (std::fabs(target_scale - window_scale) > kScaleTolerance) {
        // Example: going from scale 1.0 to a monitor at 1.5, the default HUD size is 780 by 240
        // physical pixels, and the same 780 by 240 is requested again after the move.
        if (auto resized = window.set_inner_size(size); !resized) {
            return tl::unexpected(step_failed("the window could not be resized", resized.error()));
        }
    }
    // Full mode ends maximised, with the rectangle set above left as the place the window returns
    // to when restored.
    if (!hud) {
        if (auto maximised = window.maximise(); !maximised) {
            return tl::unexpected(
                step_failed("the window could not be maximized", maximised.error()));
        }
    }
    return {};
}

}  // namespace

TextResult<WindowMode> switch_window_mode(AppHandle& app, WindowModeState& state,
                                          WindowMode target) {
    const auto window = app.state<DesktopWindow>();
    if (!window || !app.has_window(kMainWindowLabel)) {
        return tl::unexpected(std::string("there is no main window to switch"));
    }
    // Stamped before the first window operation, so that the moves and resizes it causes are not
    // tracked as the user's own.
    state.data.lock()->last_programmatic_switch_ns = monotonic_now_ns();

    const MonitorReadings readings = read_monitors(*window);
    WindowMode mode = WindowMode::Full;
    WindowPreferences preferences;
    {
        auto data = state.data.lock();
        mode = data->mode;
        preferences = preferences_of(*data);
    }
    // The full geometry is the rectangle beneath the maximised window: it follows the window to
    // the monitor it was maximised on.
    if (mode == WindowMode::Full && is_maximised(*window)) {
        preferences = restore_window_rect(std::move(preferences), readings.monitors,
                                          readings.current, readings.window_scale);
    }
    const std::optional<MonitorEntry> host = readings.current ? readings.current : readings.primary;
    const WindowGeometry rect =
        default_window_rect(target, preferences, readings.monitors, host, readings.window_scale);
    // The scale where the rectangle will land, not where the window is now. When no monitor holds
    // it, the window's own scale is used, and apply_mode then skips the second resize.
    const auto holder = rect_is_reachable(rect, readings.monitors);
    const double target_scale = holder ? holder->scale : readings.window_scale;

    if (auto applied = apply_mode(*window, target, rect, target_scale, readings.window_scale);
        !applied) {
        return tl::unexpected(std::move(applied).error());
    }

    {
        auto data = state.data.lock();
        data->mode = target;
        geometry_for(preferences, target) = rect;
        set_preferences(*data, preferences);
        // Stamped again so that the 400 ms count from the end: if the operations took 300 ms,
        // events up to 700 ms after the start are still ignored.
        data->last_programmatic_switch_ns = monotonic_now_ns();
    }
    save_window_geometry(state);
    // The switch is already done and recorded, so a failed broadcast is logged and the call still
    // answers the new mode.
    if (auto emitted = app.emit(kWindowModeEvent, to_json(WindowModePayload{target})); !emitted) {
        log::error("[window] emit window-mode failed: {}", render_joined(emitted.error()));
    }
    relabel_tray_mode_item(app, current_capture_state(app).state);
    log::info("[window] mode: {}", to_string(target));
    return target;
}

WindowMode window_mode_query(WindowModeState& state) {
    return state.data.lock()->mode;
}

}  // namespace tsl::app
