// The tray and the session's shortcuts in the real desktop window, inside the test environment
// (openbox, trayer as the tray host): the tray icon appears and its menu's Pause pauses the live
// session; the session claims its shortcuts (one of them held by another client, which the
// claim reports); a held Ctrl+Alt+G fires one push although the server repeats the press, and a
// second press after the release fires again; the hide shortcut hides the window while the tray
// carries the state and brings it back; a tray host that goes away while the window is hidden
// is a lost tray, and the window comes back; Stop releases the shortcuts. Without a tray host the
// hide shortcut only minimises the window. Screenshots of the tray and its menu go to the
// artifacts folder.
#include "e2e/key_press_counter.h"
#include "e2e/session_road.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPushLine = "[webview] push ignored: nothing heard yet (global)";
// The tray icon's middle in trayer's panel at the screen's top right (200 x 24 px).
constexpr int kTrayIconX = 1907;
constexpr int kTrayIconY = 12;

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_process(args).exit_code == 0;
}

bool window_visible(const std::string& window) {
    const ProcessResult info = run_process({"xwininfo", "-id", window});
    return info.exit_code == 0 && info.out.find("Map State: IsViewable") != std::string::npos;
}

void crop_tray(const std::filesystem::path& shot, const std::string& name) {
    const auto cropped = shot.parent_path() / (name + ".png");
    run_process({"convert", shot.string(), "-crop", "420x300+1500+0", "+repage", cropped.string()});
}

bool tray_host_running() {
    const char* absent = std::getenv("TSL_TEST_ENV_NO_TRAY");
    return absent == nullptr || std::string(absent) != "1";
}

TEST(DesktopTray, TrayMenuAndSessionShortcuts) {
    if (!tray_host_running()) {
        GTEST_SKIP() << "runs with a tray host";
    }
    TempDir dir;
    std::string why;
    ForeignGrab foreign("h");
    ASSERT_TRUE(foreign.ok());
    auto road = start_on_road(dir, why, {.line_before_window = kTrayUpLine});
    ASSERT_TRUE(road.has_value()) << why;
    RunningProcess& app = *road->app;
    const std::string& window = road->window;
    // The indicator falls back to an icon the X11 tray host embeds a moment after it starts.
    std::this_thread::sleep_for(3s);
    crop_tray(screenshot("desktop_tray_idle"), "desktop_tray_idle_crop");

    ASSERT_TRUE(go_live(*road, why)) << why;
    ASSERT_TRUE(
        app.wait_for_out("[hotkey] HUD/full window is on CmdOrCtrl+Alt+O for this session", 10s))
        << logs_of(app);
    EXPECT_NE(app.out().find("[hotkey] push-to-suggest is on CmdOrCtrl+Alt+G for this session"),
              std::string::npos);
    EXPECT_NE(
        app.err().find(
            "[hotkey] 'CmdOrCtrl+Alt+H' is already taken by another application (another client "
            "has grabbed that combination) — window key only"),
        std::string::npos)
        << logs_of(app);

    // Held for 3 s: the server repeats the press, the push fires once.
    {
        const HeldKeyRepeat repeat;
        ASSERT_TRUE(repeat.ok());
        KeyPressCounter counter("g");
        ASSERT_TRUE(counter.ok());
        ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+g"}));
        std::this_thread::sleep_for(3s);
        ASSERT_TRUE(xdotool({"keyup", "ctrl+alt+g"}));
        ASSERT_TRUE(wait_for_occurrences(app, kPushLine, 1, 5s)) << logs_of(app);
        std::this_thread::sleep_for(500ms);
        EXPECT_GT(counter.presses(), 5) << "the server did not repeat the held key";
        EXPECT_EQ(count_occurrences(app.out(), kPushLine), 1u) << logs_of(app);
    }
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+g"}));
    EXPECT_TRUE(wait_for_occurrences(app, kPushLine, 2, 5s)) << logs_of(app);

    // The hide shortcut: the tray carries the state, so the window hides; pressed again it
    // comes back.
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+s"}));
    ASSERT_TRUE(app.wait_for_out("[window] hidden — the tray carries the capture state", 5s))
        << logs_of(app);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(window_visible(window));
    crop_tray(screenshot("desktop_tray_listening_hidden"), "desktop_tray_listening_crop");
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+s"}));
    ASSERT_TRUE(wait_for_occurrences(app, "[window] shown", 1, 5s)) << logs_of(app);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(window_visible(window));

    // The tray menu: a click on the icon opens it; its Pause pauses the session.
    ASSERT_TRUE(xdotool(
        {"mousemove", std::to_string(kTrayIconX), std::to_string(kTrayIconY), "click", "1"}));
    std::this_thread::sleep_for(800ms);
    crop_tray(screenshot("desktop_tray_menu"), "desktop_tray_menu_crop");
    // Show, Switch to HUD, then Pause (Resume is disabled and skipped).
    ASSERT_TRUE(run_process({"xdotool", "key", "--delay", "120", "Down", "Down", "Down", "Return"})
                    .exit_code == 0);
    ASSERT_TRUE(app.wait_for_out("[tray] pause chosen", 5s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[app] capture state: Paused", 5s)) << logs_of(app);

    // The tray host goes away while the window is hidden: the tray is lost and the window comes
    // back.
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+s"}));
    ASSERT_TRUE(
        wait_for_occurrences(app, "[window] hidden — the tray carries the capture state", 2, 5s))
        << logs_of(app);
    const ProcessResult trayer = run_process({"xdotool", "search", "--classname", "trayer"});
    ASSERT_EQ(trayer.exit_code, 0) << trayer.err;
    const std::string trayer_window = trayer.out.substr(0, trayer.out.find('\n'));
    ASSERT_TRUE(run_process({"xkill", "-id", trayer_window}).exit_code == 0);
    ASSERT_TRUE(
        app.wait_for_err("[tray] the tray icon is gone — hiding is off until it is back", 10s))
        << logs_of(app);
    ASSERT_TRUE(wait_for_occurrences(app, "[window] shown", 2, 5s)) << logs_of(app);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(window_visible(window));

    ASSERT_TRUE(click_stop(window));
    ASSERT_TRUE(app.wait_for_out("[app] capture state: Stopped", 10s)) << logs_of(app);
    for (const char* label : {"push-to-suggest", "hide/show window", "HUD/full window"}) {
        EXPECT_TRUE(app.wait_for_out(fmt::format("[hotkey] {} released", label), 5s))
            << label << logs_of(app);
    }
    EXPECT_EQ(app.out().find("[hotkey] pause/resume released"), std::string::npos);
    app.stop();
}

TEST(DesktopTray, WithoutATrayHostTheHideShortcutOnlyMinimises) {
    if (tray_host_running()) {
        GTEST_SKIP() << "runs without a tray host (TSL_TEST_ENV_NO_TRAY=1)";
    }
    TempDir dir;
    std::string why;
    auto road = start_on_road(dir, why);
    ASSERT_TRUE(road.has_value()) << why;
    RunningProcess& app = *road->app;
    // The hide shortcut's claim is what this case needs, so that is waited for, not the live
    // session.
    ASSERT_TRUE(press_start_listening(app, road->window));
    ASSERT_TRUE(
        app.wait_for_out("[hotkey] hide/show window is on CmdOrCtrl+Alt+S for this session", 30s))
        << logs_of(app);
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+s"}));
    ASSERT_TRUE(app.wait_for_out("[window] minimized, not hidden", 5s)) << logs_of(app);
    EXPECT_EQ(app.out().find("[window] hidden —"), std::string::npos);
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+s"}));
    EXPECT_TRUE(app.wait_for_out("[window] shown", 5s)) << logs_of(app);
    app.stop();
}

}  // namespace
}  // namespace tsl::test
