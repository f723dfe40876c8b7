// Where each mode puts the window: the reachability rule with its three conditions and its
// choice among monitors, the default rectangle with its scale, clamping and centring, and the
// re-homing of the full rectangle onto the window's monitor.
#include "app/desktop_integration/window_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tsl::app {
namespace {

constexpr MonitorEntry kHd{1.0, {0, 0, 1920, 1080}};
constexpr MonitorEntry kLaptop{1.0, {0, 0, 1366, 768}};
constexpr MonitorEntry kQhd{1.5, {0, 0, 2560, 1440}};
// A second monitor to the right of kHd.
constexpr MonitorEntry kRight{1.0, {1920, 0, 1920, 1080}};

// A rectangle starting here with a width of 1000 would have its right edge 900 past what a 32-bit
// integer holds, so the sum overflows unless the code caps it.
constexpr std::int32_t kFarX = std::numeric_limits<std::int32_t>::max() - 100;

struct ReachCase {
    const char* name;
    WindowGeometry rect;
    std::vector<MonitorEntry> monitors;
    // The monitor the rectangle counts as being on, or empty when it is unreachable. The whole
    // entry is compared, so a wrong choice between two monitors fails as well.
    std::optional<MonitorEntry> expected;
};

// The limits are 120 px across and 40 px down. At x 1800 a 520 px wide rectangle is cut at 1920
// and keeps 120; at 1801 it keeps 119 and is refused. A top at -10 is refused although 150 rows
// still show. At x 1700 the overlaps are 220 and 300, so the right monitor wins; at x 1660 both
// are 260, and list order decides.
TEST(WindowPlacement, ReachabilityNeedsTheTopOnAMonitorAndEnoughOverlap) {
    const std::vector<ReachCase> cases = {
        {"inside", {100, 100, 520, 160}, {kHd}, kHd},
        {"no monitors", {100, 100, 520, 160}, {}, std::nullopt},
        {"top 10 px above the monitor", {700, -10, 520, 160}, {kHd}, std::nullopt},
        {"20 px across only", {1900, 460, 520, 160}, {kHd}, std::nullopt},
        {"exactly 120 px across", {1800, 460, 520, 160}, {kHd}, kHd},
        {"119 px across", {1801, 460, 520, 160}, {kHd}, std::nullopt},
        {"exactly 40 px below the top", {700, 1040, 520, 160}, {kHd}, kHd},
        {"39 px below the top", {700, 1041, 520, 160}, {kHd}, std::nullopt},
        {"larger overlap wins", {1700, 100, 520, 160}, {kHd, kRight}, kRight},
        {"equal overlap: the earlier monitor", {1660, 100, 520, 160}, {kHd, kRight}, kHd},
        // Both right edges saturate at the 32-bit limit, leaving 100 px of overlap, not 1000.
        {"right edges saturate at the 32-bit limit",
         {kFarX, 0, 1000, 160},
         {{1.0, {kFarX, 0, 1000, 1080}}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rect_is_reachable(c.rect, c.monitors), c.expected);
    }
}

struct DefaultCase {
    const char* name;
    WindowMode mode;
    // The HUD rectangle comes first and the full one second, each of them optional.
    WindowPreferences stored;
    std::vector<MonitorEntry> monitors;
    // Where the window is now. When set it is used even if the monitor list is empty; when empty,
    // the first listed monitor takes its place.
    std::optional<MonitorEntry> host;
    // Used when no monitor gives a usable scale. If this one is not usable either, the scale is
    // 1.0.
    double window_scale;
    WindowGeometry expected;
};

// A usable stored rectangle of the same mode wins. Otherwise the mode's size, 520x160 or 1280x800,
// is multiplied by the scale, cut to the monitor and centred. At 1.5 on 2560x1440 the HUD becomes
// 780x240 at x (2560 - 780) / 2 = 890 and y (1440 - 240) / 2 = 600.
TEST(WindowPlacement, DefaultRectangles) {
    const double nan = std::nan("");
    // The order of steps shows in the results. On the laptop 1280x800 is first cut to 1280x768,
    // then centred, giving x 43 and y 0. For the zero-sized monitor the 1 px minimum leaves (0 -
    // 1) / 2, which truncates to 0, so the origin stays at 5, 7.
    const std::vector<DefaultCase> cases = {
        {"HUD on 1920x1080 at 1.0", WindowMode::Hud, {}, {kHd}, kHd, 1.0, {700, 460, 520, 160}},
        {"full on 1366x768 is clamped",
         WindowMode::Full,
         {},
         {kLaptop},
         kLaptop,
         1.0,
         {43, 0, 1280, 768}},
        {"HUD on 2560x1440 at 1.5", WindowMode::Hud, {}, {kQhd}, kQhd, 1.0, {890, 600, 780, 240}},
        {"a stored rectangle on a monitor is kept",
         WindowMode::Hud,
         {WindowGeometry{100, 200, 600, 180}, std::nullopt},
         {kHd},
         kHd,
         1.0,
         {100, 200, 600, 180}},
        {"a stored rectangle 10 px above every monitor falls back",
         WindowMode::Hud,
         {WindowGeometry{700, -10, 520, 160}, std::nullopt},
         {kHd},
         kHd,
         1.0,
         {700, 460, 520, 160}},
        {"a stored rectangle 20 px across falls back",
         WindowMode::Hud,
         {WindowGeometry{1900, 460, 520, 160}, std::nullopt},
         {kHd},
         kHd,
         1.0,
         {700, 460, 520, 160}},
        {"an unusable stored rectangle falls back",
         WindowMode::Hud,
         {WindowGeometry{100, 200, 0, 180}, std::nullopt},
         {kHd},
         kHd,
         1.0,
         {700, 460, 520, 160}},
        {"the other mode's rectangle is not used",
         WindowMode::Full,
         {WindowGeometry{100, 200, 600, 180}, std::nullopt},
         {kHd},
         kHd,
         1.0,
         {320, 140, 1280, 800}},
        {"without a host, the first monitor",
         WindowMode::Hud,
         {},
         {kRight, kHd},
         std::nullopt,
         1.0,
         {2620, 460, 520, 160}},
        {"without monitors, 1920x1080 at the window's scale",
         WindowMode::Hud,
         {},
         {},
         std::nullopt,
         2.0,
         {440, 380, 1040, 320}},
        {"a NaN monitor scale takes the window's",
         WindowMode::Hud,
         {},
         {{nan, {0, 0, 1920, 1080}}},
         MonitorEntry{nan, {0, 0, 1920, 1080}},
         1.5,
         {570, 420, 780, 240}},
        {"no usable scale at all: 1.0",
         WindowMode::Hud,
         {},
         {{0.0, {0, 0, 1920, 1080}}},
         MonitorEntry{0.0, {0, 0, 1920, 1080}},
         -1.0,
         {700, 460, 520, 160}},
        // 160 x 65/64 = 162.5 rounds up; (1080 - 163) / 2 truncates.
        {"halves round away from zero",
         WindowMode::Hud,
         {},
         {},
         MonitorEntry{65.0 / 64.0, {0, 0, 1920, 1080}},
         1.0,
         {696, 458, 528, 163}},
        {"a zero-sized monitor clamps to 1 px",
         WindowMode::Hud,
         {},
         {},
         MonitorEntry{1.0, {5, 7, 0, 0}},
         1.0,
         {5, 7, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_window_rect(c.mode, c.stored, c.monitors, c.host, c.window_scale),
                  c.expected);
    }
}

// Centring on the right monitor adds its origin: 1920 + (1920 - 1280) / 2 = 2240. In the last case
// the scale of 2.0 asks for 2560x1600, which is cut to the monitor's 1920x1080 and so starts at 0,
// 0.
TEST(WindowPlacement, FullRectangleFollowsTheWindowsMonitor) {
    const WindowGeometry hud{10, 20, 520, 160};
    // Lies wholly on kHd, so it stays put only while kHd, with the same scale, is the current
    // monitor.
    const WindowGeometry on_first{100, 100, 1280, 800};
    const std::vector<MonitorEntry> both = {kHd, kRight};
    struct Case {
        const char* name;
        std::optional<WindowGeometry> full;
        std::optional<MonitorEntry> current;
        std::optional<WindowGeometry> expected;
    };
    const std::vector<Case> cases = {
        {"no current monitor: unchanged", on_first, std::nullopt, on_first},
        {"already on the current monitor: unchanged", on_first, kHd, on_first},
        {"on another monitor: centred on the current one", on_first, kRight,
         WindowGeometry{2240, 140, 1280, 800}},
        {"none stored: centred on the current one", std::nullopt, kHd,
         WindowGeometry{320, 140, 1280, 800}},
        {"same bounds at another scale: centred again", on_first,
         MonitorEntry{2.0, {0, 0, 1920, 1080}}, WindowGeometry{0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowPreferences restored = restore_window_rect({hud, c.full}, both, c.current, 1.0);
        EXPECT_EQ(restored.full, c.expected);
        // The HUD rectangle must come back untouched whatever happens to the full one.
        EXPECT_EQ(restored.hud, hud);
    }
}

}  // namespace
}  // namespace tsl::app
