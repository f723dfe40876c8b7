// The window-mode commands on a fake window: the operations a switch applies in order, the
// geometry it remembers and writes, the event, the tray hook and the log line; each failing
// operation with its text and nothing changed; queries that fail and fall back; the full
// rectangle following the window to another monitor; a monitor of another scale.
#include "app/command_test_host.h"
#include "app/desktop_integration/fake_desktop.h"
#include "app/desktop_integration/tray_control.h"
#include "app/desktop_integration/window_placement.h"
#include "app/settings/settings_file.h"
#include "app/window_mode_state.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace tsl::test {
namespace {

using app::WindowGeometry;
using app::WindowMode;

// The window and tray fakes are shared with the application's states, so a test can prepare them,
// send a command through the host and read back what was done. The mode starts as full and the
// fake window starts maximised.
class WindowModeSwitch : public ::testing::Test {
protected:
    WindowModeSwitch() {
        host_.app()->states().manage<app::DesktopWindow>(window_);
        host_.app()->states().manage<app::TrayHost>(tray_);
        // The menu as set-up builds it, in full mode while idle.
        for (const tray::TrayItem item : tray::kTrayItems) {
            // Every entry begins disabled, with its idle text; what mode_item() reads later is
            // therefore the work of the switch.
            tray_->entries.push_back(
                app::TrayMenuEntry{item, std::string(tray::tray_item_text(item, false)), false});
        }
        host_.app()->states().manage(std::make_shared<app::TrayState>());
        data()->settings_path = settings_path();
    }
    /// The tray's window-mode item: its text and whether it is enabled.
    std::string mode_item() const {
        // Entry 1 relies on the order of kTrayItems, from which the constructor fills the list.
        const app::TrayMenuEntry& entry = tray_->entries.at(1);
        return entry.text + (entry.enabled ? " (enabled)" : " (disabled)");
    }

    app::WindowModeState& state() { return host_.state<app::WindowModeState>(); }
    // Returns a held lock. Used as data()->x it ends with the statement; it must not be kept
    // across set_mode, which needs the same data.
    Guarded<app::WindowModeData>::Locked data() { return state().data.lock(); }
    std::filesystem::path settings_path() const { return dir_ / "settings.json"; }
    app::WindowPreferences written() const {
        return app::load_settings(settings_path()).records.window;
    }
    // The name goes into the JSON without escaping, so only plain names may be passed. The doubled
    // braces are literal ones for fmt.
    CommandReply set_mode(std::string_view mode) {
        return host_.call("set_window_mode", fmt::format(R"({{"mode":"{}"}})", mode));
    }

    TempDir dir_;
    CommandTestHost host_;
    std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
    std::shared_ptr<FakeTray> tray_ = std::make_shared<FakeTray>();
};

TEST_F(WindowModeSwitch, HudThenFullAppliesEachModeAndRemembersItsRectangle) {
    window_->size = {1920, 1080};
    const CommandReply hud = set_mode("hud");
    ASSERT_TRUE(hud.ok) << hud.body;
    EXPECT_EQ(hud.body, R"({"mode":"hud"})");
    // The HUD default of 520x160 is centred on the 1920x1080 monitor: (1920 - 520) / 2 = 700 and
    // (1080 - 160) / 2 = 460. The window is unmaximised before its frame and rectangle are
    // changed.
    EXPECT_EQ(window_->calls,
              (std::vector<std::string>{"taskbar true", "unmaximise", "decorations false",
                                        "ontop true", "move 700,460", "resize 520x160"}));
    EXPECT_EQ(data()->mode, WindowMode::Hud);
    // The maximised full window had no rectangle of its own: it gets the full default.
    const app::WindowPreferences after_hud{WindowGeometry{700, 460, 520, 160},
                                           WindowGeometry{320, 140, 1280, 800}};
    // The full default is centred in the same way: (1920 - 1280) / 2 = 320 and (1080 - 800) / 2 =
    // 140.
    EXPECT_EQ(app::preferences_of(*data()), after_hud);
    EXPECT_EQ(written(), after_hud);
    EXPECT_EQ(host_.host().payloads_of("window-mode"),
              (std::vector<std::string>{R"({"mode":"hud"})"}));
    EXPECT_EQ(host_.call("window_mode").body, R"({"mode":"hud"})");
    // The tray's mode item follows the switch, and in HUD mode it is enabled while idle.
    EXPECT_EQ(mode_item(), "Switch to full window (enabled)");

    window_->calls.clear();
    const CommandReply full = set_mode("full");
    ASSERT_TRUE(full.ok) << full.body;
    EXPECT_EQ(full.body, R"({"mode":"full"})");
    // No unmaximise, as the HUD window is not maximised. The rectangle is applied before the
    // maximise, so it is the one the window has when it is restored later.
    EXPECT_EQ(window_->calls,
              (std::vector<std::string>{"taskbar true", "decorations true", "ontop false",
                                        "move 320,140", "resize 1280x800", "maximise"}));
    EXPECT_TRUE(window_->maximised);

    // Full again: the window is maximised, so it is restored and maximised once more.
    window_->calls.clear();
    ASSERT_TRUE(set_mode("full").ok);
    EXPECT_EQ(window_->calls, (std::vector<std::string>{
                                  "taskbar true", "unmaximise", "decorations true", "ontop false",
                                  "move 320,140", "resize 1280x800", "maximise"}));
    // The repeated switch to full is announced as well, although the mode did not change.
    EXPECT_EQ(host_.host().payloads_of("window-mode"),
              (std::vector<std::string>{R"({"mode":"hud"})", R"({"mode":"full"})",
                                        R"({"mode":"full"})"}));
    EXPECT_EQ(mode_item(), "Switch to HUD (disabled)");
    EXPECT_EQ(host_.log().out(), "[window] mode: hud\n[window] mode: full\n[window] mode: full\n");
}

TEST_F(WindowModeSwitch, AStoredHudRectangleIsUsedOnlyWhileOnAMonitor) {
    struct Case {
        WindowGeometry stored;
        std::string move;
    };
    // The first rectangle lies on the monitor and is used. The second starts at y = -10; the third
    // spans x = 1900 to 2420, so only 20 of its 520 pixels are on a monitor 1920 wide. Both fall
    // back to the centred default.
    for (const auto& c :
         {Case{{100, 200, 600, 180}, "move 100,200"}, Case{{700, -10, 520, 160}, "move 700,460"},
          Case{{1900, 460, 520, 160}, "move 700,460"}}) {
        SCOPED_TRACE(c.move);
        // Each round starts from a maximised full window again. That also keeps the unmaximise in
        // the list, and with it the move at index 4.
        data()->mode = WindowMode::Full;
        data()->hud_geometry = c.stored;
        window_->maximised = true;
        window_->calls.clear();
        ASSERT_TRUE(set_mode("hud").ok);
        EXPECT_EQ(window_->calls.at(4), c.move);
    }
}

TEST_F(WindowModeSwitch, AFailedOperationEndsTheSwitchWithItsTextAndChangesNothing) {
    struct Case {
        const char* failing;
        const char* target;
        const char* text;
    };
    const Case cases[] = {
        {"taskbar", "hud", "the taskbar entry could not be kept: no WM"},
        {"unmaximise", "hud", "the window could not be restored: no WM"},
        {"decorations", "hud", "the window frame could not be changed: no WM"},
        {"ontop", "hud", "the always-on-top state could not be changed: no WM"},
        {"move", "hud", "the window could not be moved: no WM"},
        {"resize", "hud", "the window could not be resized: no WM"},
        {"maximise", "full", "the window could not be maximized: no WM"},
    };
    const app::WindowPreferences stored{WindowGeometry{5, 5, 600, 200}, std::nullopt};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // Set anew for each case, so that the comparison after the failure shows whether the
        // switch touched the stored rectangles.
        app::set_preferences(*data(), stored);
        window_->failing = {{c.failing, "no WM"}};
        const CommandReply reply = set_mode(c.target);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.text);
        // Compared by prefix, because recorded calls carry their arguments: "move" has to match an
        // entry such as "move 5,5".
        EXPECT_EQ(window_->calls.back().substr(0, std::string_view(c.failing).size()), c.failing)
            << "nothing after the failed operation";
        EXPECT_EQ(data()->mode, WindowMode::Full);
        EXPECT_EQ(app::preferences_of(*data()), stored);
        EXPECT_FALSE(std::filesystem::exists(settings_path()));
        window_->calls.clear();
        // Operations done before the failing one are not undone: when the decorations fail, the
        // window is already unmaximised. The next case needs it maximised again.
        window_->maximised = true;
    }
    EXPECT_TRUE(host_.host().payloads_of("window-mode").empty());
    EXPECT_EQ(mode_item(), "Switch to HUD (disabled)");
    EXPECT_EQ(host_.log().out(), "");
}

TEST_F(WindowModeSwitch, FailedQueriesFallBackInsteadOfFailing) {
    // The fake window is maximised, so the unmaximise missing from the calls below is due to the
    // failed query alone.
    window_->failing_queries = {{"available_monitors", "x"},
                                {"primary_monitor", "x"},
                                {"current_monitor", "x"},
                                {"scale_factor", "x"},
                                {"is_maximised", "x"}};
    ASSERT_TRUE(set_mode("hud").ok);
    // No unmaximise (a failed query is not maximised); the fallback 1920 x 1080 at scale 1.
    EXPECT_EQ(window_->calls,
              (std::vector<std::string>{"taskbar true", "decorations false", "ontop true",
                                        "move 700,460", "resize 520x160"}));
}

TEST_F(WindowModeSwitch, TheFullRectangleFollowsTheWindowToItsMonitor) {
    const MonitorInfo first{1.0, 0, 0, 1920, 1080};
    const MonitorInfo second{1.0, 1920, 0, 1920, 1080};
    window_->monitors = {first, second};
    window_->primary = first;
    window_->position = {1920, 0};                                // maximised on the second monitor
    data()->full_geometry = WindowGeometry{100, 100, 1280, 800};  // on the first

    ASSERT_TRUE(set_mode("hud").ok);
    // The default for the second monitor, which starts at x = 1920: 1920 + 700 = 2620.
    EXPECT_EQ(window_->calls.at(4), "move 2620,460");
    // The stored rectangle was on the first monitor, so it is replaced by the default centred on
    // the second: 1920 + 320 = 2240. It is not shifted, which would have given 2020,100.
    EXPECT_EQ(data()->full_geometry, (WindowGeometry{2240, 140, 1280, 800}));

    window_->calls.clear();
    ASSERT_TRUE(set_mode("full").ok);
    EXPECT_EQ(window_->calls,
              (std::vector<std::string>{"taskbar true", "decorations true", "ontop false",
                                        "move 2240,140", "resize 1280x800", "maximise"}));
}

TEST_F(WindowModeSwitch, AMonitorOfAnotherScaleGetsTheSizeTwice) {
    window_->monitors = {{2.0, 0, 0, 3840, 2160}};
    window_->primary = window_->monitors.front();
    // The window still reports scale 1 while the monitor has scale 2. This difference is what
    // brings the second resize.
    window_->scale = 1.0;
    ASSERT_TRUE(set_mode("hud").ok);
    // Sizes are scaled before centring: 520x160 becomes 1040x320, and (3840 - 1040) / 2 = 1400,
    // (2160 - 320) / 2 = 920.
    EXPECT_EQ(window_->calls, (std::vector<std::string>{
                                  "taskbar true", "unmaximise", "decorations false", "ontop true",
                                  "move 1400,920", "resize 1040x320", "resize 1040x320"}));
}

TEST_F(WindowModeSwitch, WithoutAConfigurationFolderTheGeometryIsRememberedForTheRun) {
    // Without a path there is nowhere to write. Both switches must still succeed, and the
    // rectangle is kept in memory only.
    data()->settings_path.reset();
    ASSERT_TRUE(set_mode("hud").ok);
    ASSERT_TRUE(set_mode("full").ok);
    EXPECT_EQ(data()->hud_geometry, (WindowGeometry{700, 460, 520, 160}));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(WindowModeSwitch, AFailedBroadcastOrSaveIsOnlyLogged) {
    host_.host().fail_emits("the page is gone");
    { std::ofstream(settings_path()) << "{ not json"; }
    const CommandReply reply = set_mode("hud");
    ASSERT_TRUE(reply.ok) << reply.body;
    // The order of the two lines shows that the geometry is saved before the event is sent, and
    // that the failed save does not stop the event from being tried.
    EXPECT_EQ(host_.log().err(),
              "[window] the geometry could not be saved: the settings file could not be read, so "
              "the window geometry was not written over it\n"
              "[window] emit window-mode failed: the page is gone\n");
    EXPECT_EQ(host_.log().out(), "[window] mode: hud\n");
}

TEST(WindowModeCommands, RefuseWithoutAWindowOrWithAnUnknownMode) {
    CommandTestHost host;  // window "main" exists, but nothing operates it
    EXPECT_EQ(host.call("set_window_mode", R"({"mode":"hud"})").body,
              "there is no main window to switch");
    // This host has no window to operate either, yet the answer is about the value: the mode name
    // is checked before the window is looked for.
    const CommandReply unknown = host.call("set_window_mode", R"({"mode":"compact"})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.body,
              "invalid value for key mode of command set_window_mode: unknown name \"compact\", "
              "expected \"hud\" or \"full\"");
    // Asking for the mode needs no window, and the refused switches have left it at full.
    EXPECT_EQ(host.call("window_mode").body, R"({"mode":"full"})");
}

}  // namespace
}  // namespace tsl::test
