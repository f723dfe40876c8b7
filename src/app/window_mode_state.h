#pragma once
// The window mode and the geometry remembered for each mode. Thread-safe through its one mutex;
// the settings code uses the data even when the mutex is poisoned.
#include "app/wire/serialised_enums.h"
#include "common/guarded.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tsl::app {

/// Outer position and size of the window in physical pixels.
struct WindowGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

struct WindowModeData {
    std::optional<std::filesystem::path> settings_path;
    std::optional<WindowGeometry> hud_geometry;
    std::optional<WindowGeometry> full_geometry;
    /// monotonic_now_ns of the last switch the program made itself; none before one.
    std::optional<std::uint64_t> last_programmatic_switch_ns;
    WindowMode mode = WindowMode::Full;
};

struct WindowModeState {
    Guarded<WindowModeData> data;
};

}  // namespace tsl::app
