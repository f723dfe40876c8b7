#pragma once
// Where the window goes: whether a rectangle still lies on a monitor, the default rectangle of a
// mode, and the re-homing of the full-mode rectangle onto the monitor that holds the window. Pure
// functions over the monitor list the window system gave.
#include "app/settings/settings_records.h"
#include "app/window_mode_state.h"
#include "platform/desktop/desktop_layer.h"

#include <optional>
#include <span>
#include <vector>

namespace tsl::app {

/// A monitor: its scale factor (physical pixels per logical pixel) and its whole rectangle in
/// physical pixels.
struct MonitorEntry {
    double scale = 1.0;
    WindowGeometry bounds;
    bool operator==(const MonitorEntry&) const = default;
};

/// Default sizes in logical pixels.
inline constexpr std::uint32_t kFullDefaultWidth = 1280;
inline constexpr std::uint32_t kFullDefaultHeight = 800;
inline constexpr std::uint32_t kHudDefaultWidth = 520;
inline constexpr std::uint32_t kHudDefaultHeight = 160;
/// The host bounds when no monitor is known.
inline constexpr WindowGeometry kFallbackMonitorBounds{0, 0, 1920, 1080};

/// The geometry stored for `mode`.
std::optional<WindowGeometry>& geometry_for(WindowPreferences& preferences, WindowMode mode);
const std::optional<WindowGeometry>& geometry_for(const WindowPreferences& preferences,
                                                  WindowMode mode);
/// The geometries of WindowModeState as the settings file's window section, and back.
WindowPreferences preferences_of(const WindowModeData& data);
void set_preferences(WindowModeData& data, const WindowPreferences& preferences);

MonitorEntry monitor_entry(const platform::desktop::MonitorInfo& monitor);
std::vector<MonitorEntry> monitor_entries(std::span<const platform::desktop::MonitorInfo> monitors);

/// The monitor that holds `geometry` with the largest overlap (the earlier one on equal areas),
/// or none. A monitor holds it when the monitor's top is not below the geometry's top, they
/// overlap by at least 120 px across, and the monitor reaches at least 40 px below the geometry's
/// top within the geometry.
std::optional<MonitorEntry> rect_is_reachable(const WindowGeometry& geometry,
                                              std::span<const MonitorEntry> monitors);

/// The stored geometry of `mode` when it is usable and reachable; otherwise the mode's default
/// size at the host's scale, clamped to the host and centred on it. The host is `host`, else the
/// first monitor, else the fallback bounds at the window's scale.
WindowGeometry default_window_rect(WindowMode mode, const WindowPreferences& preferences,
                                   std::span<const MonitorEntry> monitors,
                                   const std::optional<MonitorEntry>& host, double window_scale);

/// `preferences` with a full geometry that lies on `current`: unchanged when there is no current
/// monitor or when the stored full geometry's best monitor is exactly `current`; otherwise the
/// full default centred on `current`. The HUD geometry is never changed.
WindowPreferences restore_window_rect(WindowPreferences preferences,
                                      std::span<const MonitorEntry> monitors,
                                      const std::optional<MonitorEntry>& current,
                                      double window_scale);

}  // namespace tsl::app
