/*
 * Remembers the last usable rectangle of the window for each mode and writes it to the settings
 * file on request. Tracking changes the stored data only after every test has passed, so a
 * rejected event leaves the previous rectangle in place.
 */
#include "app/desktop_integration/window_geometry_tracking.h"

#include "app/settings/settings_file.h"
#include "app/settings/settings_validation.h"
#include "app/desktop_integration/window_placement.h"
#include "common/log.h"
#include "common/monotonic_clock.h"

namespace tsl::app {
namespace {

// A failed query counts as "no": it never makes an event ignored.
bool reports(const Result<bool>& answer) {
    return answer && *answer;
}

}  // namespace

void track_window_geometry(AppHandle& app, DesktopWindow& window) {
    if (const auto state = app.state<WindowModeState>()) {
        track_window_geometry(*state, window, monotonic_now_ns());
    }
}

void track_window_geometry(WindowModeState& state, DesktopWindow& window, std::uint64_t now_ns) {
    auto data = state.data.lock();  // a poisoned mutex: the data is used as it is
    // Events shortly after a switch made by the program are ignored. An instant before the stored
    // one is ignored too, and testing that first keeps the unsigned subtraction from wrapping.
    if (const auto& last = data->last_programmatic_switch_ns;
        last && (now_ns < *last || now_ns - *last < kSwitchSettleNs)) {
        return;
    }
    if (reports(window.is_maximised()) || reports(window.is_minimised())) {
        return;
    }
    // Only full mode is decorated. A mismatch means window and mode disagree, and storing now
    // could put one mode's rectangle into the other's slot.
    if (const auto decorated = window.is_decorated();
        decorated && *decorated != (data->mode == WindowMode::Full)) {
        return;
    }
    const auto position = window.outer_position();
    const auto size = window.inner_size();
    if (!position || !size) {
        return;
    }
    const WindowGeometry rect{position->x, position->y, size->width, size->height};
    if (!is_usable_geometry(rect)) {
        return;
    }
    // When the monitors cannot be listed, or the list is empty, the rectangle is accepted without
    // the reachability test.
    if (const auto monitors = window.available_monitors(); monitors && !monitors->empty()) {
        if (!rect_is_reachable(rect, monitor_entries(*monitors))) {
            return;
        }
    }
    (data->mode == WindowMode::Hud ? data->hud_geometry : data->full_geometry) = rect;
}

void save_window_geometry(WindowModeState& state) {
    std::optional<std::filesystem::path> path;
    WindowPreferences preferences;
    {
        // Path and preferences are copied under the lock, so the file is written without holding
        // up the tracking.
        auto data = state.data.lock();
        path = data->settings_path;
        preferences = preferences_of(*data);
    }
    if (!path) {
        return;
    }
    if (auto stored = store_window_geometry(*path, preferences); !stored) {
        log::error("[window] the geometry could not be saved: {}", render_joined(stored.error()));
    }
}

void save_window_geometry(AppHandle& app) {
    if (const auto state = app.state<WindowModeState>()) {
        save_window_geometry(*state);
    }
}

}  // namespace tsl::app
