/*
 * Chooses where the window goes from stored geometries and a list of monitors, without calling the
 * window system. default_window_rect keeps a stored rectangle that rect_is_reachable accepts and
 * otherwise falls back to centred_default; restore_window_rect uses the same two to bring the full
 * rectangle onto the current monitor. Positions are computed in 64 bits and clamped back to the
 * 32-bit range, so extreme values do not wrap.
 */
#include "app/desktop_integration/window_placement.h"

#include "app/settings/settings_validation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tsl::app {
namespace {

constexpr std::int64_t kMinHorizontalOverlap = 120;
constexpr std::int64_t kMinVerticalOverlap = 40;

std::int64_t saturate_i32(std::int64_t value) {
    return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

// Sums and differences of 32-bit coordinates saturate at the type's limits.
std::int64_t right_of(const WindowGeometry& g) {
    // Example: x 2147483000 with width 1280 sums to 2147484280 and is clamped to 2147483647
    // instead of wrapping to a negative edge.
    return saturate_i32(std::int64_t{g.x} + std::int64_t{g.width});
}
std::int64_t bottom_of(const WindowGeometry& g) {
    return saturate_i32(std::int64_t{g.y} + std::int64_t{g.height});
}

bool usable_scale(double scale) {
    return std::isfinite(scale) && scale > 0.0;
}

// Falls from the monitor's own scale to the window's, then to 1.0. Zero, negative, infinite and
// NaN values are passed over, so the result is a finite positive factor.
double sanitised_scale(double scale, double window_scale) {
    if (usable_scale(scale)) {
        return scale;
    }
    return usable_scale(window_scale) ? window_scale : 1.0;
}

std::uint32_t scaled_size(std::uint32_t base, double scale) {
    const double scaled = std::round(static_cast<double>(base) * scale);
    // Written as a negation so that NaN also ends here. A size that rounds to 0, such as 1280 at
    // scale 0.0001, becomes 1.
    if (!(scaled >= 1.0)) {
        return 1;
    }
    // Converting a double beyond the target's range is undefined behaviour in C++, so the limit is
    // returned before the cast.
    if (scaled >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(scaled);
}

std::int32_t centred(std::int32_t origin, std::uint32_t extent, std::uint32_t size) {
    // A window larger than the host gets margin 0 and starts at the host's origin. Example: width
    // 1280 on a 1920 wide monitor at x 1920 gives margin 320 and x 2240.
    const std::int64_t margin =
        std::max<std::int64_t>((std::int64_t{extent} - std::int64_t{size}) / 2, 0);
    return static_cast<std::int32_t>(saturate_i32(std::int64_t{origin} + margin));
}

// The mode's default size at the host's (sanitised) scale, clamped to the host and centred on it.
WindowGeometry centred_default(WindowMode mode, const MonitorEntry& host, double window_scale) {
    const double scale = sanitised_scale(host.scale, window_scale);
    const bool hud = mode == WindowMode::Hud;
    std::uint32_t width = scaled_size(hud ? kHudDefaultWidth : kFullDefaultWidth, scale);
    std::uint32_t height = scaled_size(hud ? kHudDefaultHeight : kFullDefaultHeight, scale);
    // The lower bound of 1 keeps the size non-zero on a host with an empty rectangle. At scale 2.0
    // the full default of 2560 by 1600 shrinks to fit a 1920 by 1080 monitor.
    width = std::min(width, std::max(host.bounds.width, 1u));
    height = std::min(height, std::max(host.bounds.height, 1u));
    return WindowGeometry{centred(host.bounds.x, host.bounds.width, width),
                          centred(host.bounds.y, host.bounds.height, height), width, height};
}

}  // namespace

std::optional<WindowGeometry>& geometry_for(WindowPreferences& preferences, WindowMode mode) {
    return mode == WindowMode::Hud ? preferences.hud : preferences.full;
}

const std::optional<WindowGeometry>& geometry_for(const WindowPreferences& preferences,
                                                  WindowMode mode) {
    return mode == WindowMode::Hud ? preferences.hud : preferences.full;
}

WindowPreferences preferences_of(const WindowModeData& data) {
    return WindowPreferences{data.hud_geometry, data.full_geometry};
}

void set_preferences(WindowModeData& data, const WindowPreferences& preferences) {
    data.hud_geometry = preferences.hud;
    data.full_geometry = preferences.full;
}

MonitorEntry monitor_entry(const platform::desktop::MonitorInfo& monitor) {
    return MonitorEntry{monitor.scale_factor,
                        WindowGeometry{monitor.x, monitor.y, monitor.width, monitor.height}};
}

std::vector<MonitorEntry> monitor_entries(
    std::span<const platform::desktop::MonitorInfo> monitors) {
    std::vector<MonitorEntry> entries;
    entries.reserve(monitors.size());
    for (const auto& monitor : monitors) {
        entries.push_back(monitor_entry(monitor));
    }
    return entries;
}

std::optional<MonitorEntry> rect_is_reachable(const WindowGeometry& geometry,
                                              std::span<const MonitorEntry> monitors) {
    std::optional<MonitorEntry> best;
    std::uint64_t best_area = 0;
    for (const MonitorEntry& monitor : monitors) {
        const WindowGeometry& m = monitor.bounds;
        // With the monitor's top at or above the window's, the overlap starts at geometry.y, which
        // is why `down` is measured from there. On a 1920 by 1080 monitor at 0,0 a 1280 by 800
        // window at x 1800, y 1040 just passes with 120 across and 40 down; at x 1801 it fails.
        if (m.y > geometry.y) {
            continue;
        }
        const std::int64_t across =
            saturate_i32(std::min(right_of(m), right_of(geometry)) -
                         std::max(std::int64_t{m.x}, std::int64_t{geometry.x}));
        const std::int64_t down =
            saturate_i32(std::min(bottom_of(m), bottom_of(geometry)) - std::int64_t{geometry.y});
        // Separate rectangles give negative overlaps. They are dropped here, before the casts to
        // unsigned below would turn them into huge areas.
        if (across < kMinHorizontalOverlap || down < kMinVerticalOverlap) {
            continue;
        }
        const std::uint64_t area =
            static_cast<std::uint64_t>(across) * static_cast<std::uint64_t>(down);
        if (!best || area > best_area) {
            best = monitor;
            best_area = area;
        }
    }
    return best;
}

WindowGeometry default_window_rect(WindowMode mode, const WindowPreferences& preferences,
                                   std::span<const MonitorEntry> monitors,
                                   const std::optional<MonitorEntry>& host, double window_scale) {
    if (const auto stored = usable_geometry(geometry_for(preferences, mode));
        stored && rect_is_reachable(*stored, monitors)) {
        return *stored;
    }
    MonitorEntry chosen{window_scale, kFallbackMonitorBounds};
    if (host) {
        chosen = *host;
    } else if (!monitors.empty()) {
        chosen = monitors.front();
    }
    return centred_default(mode, chosen, window_scale);
}

WindowPreferences restore_window_rect(WindowPreferences preferences,
                                      std::span<const MonitorEntry> monitors,
                                      const std::optional<MonitorEntry>& current,
                                      double window_scale) {
    if (!current) {
        return preferences;
    }
    if (const auto stored = usable_geometry(preferences.full)) {
        const auto best = rect_is_reachable(*stored, monitors);
        // Bounds and scale both have to match, so a second monitor of the same size is told apart
        // by its origin.
        if (best && best->bounds == current->bounds && best->scale == current->scale) {
            return preferences;
        }
    }
    preferences.full = centred_default(WindowMode::Full, *current, window_scale);
    return preferences;
}

}  // namespace tsl::app
