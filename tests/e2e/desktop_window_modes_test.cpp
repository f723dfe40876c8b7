// The window modes, the geometry, the second start and the close during a live session, in the
// real executable's window under the test display (Xvfb with a window manager) with the private
// PulseAudio server and the tiny model:
//   - the first run switches to the HUD with the header's toggle: the window is frameless at
//     (700, 460), 520 x 160; moved by the window manager, then closed while listening: the close
//     ends the session first, its lines come in order, the geometry lands in settings.json and
//     no broker process is left;
//   - the second run places the HUD where it was moved to, hands a third start over (its line
//     in the running copy, exit status 0 for the third) and switches back to the full window,
//     maximised again.
//   - in a live session the HUD, moved and then hidden and shown with the hide/show shortcut
//     three times while another window holds the focus, comes back where it was each time,
//     leaves the focus with that window, and its place is what settings.json stores;
//   - the full window, un-maximised after a trip to the HUD and back, has the size it had before
//     the trip;
//   - the HUD's own "Full" button, clicked with the mouse round after round, brings the full
//     window back each time, and the window answers keys.
// Any of Debian's X11 window managers may run the display (scripts/test-env's TSL_TEST_ENV_WM);
// the places and sizes asked for hold under each.
// Screenshots of both modes, and of the HUD before a hide and after a show, go to the artifacts
// folder.
#include "e2e/session_road.h"
#include "support/process_stat.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

struct Placement {
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
    bool operator==(const Placement&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placement& p) {
    return out << p.x << "," << p.y << " " << p.width << "x" << p.height;
}

// xdotool's shell form: "WINDOW=..\nX=..\nY=..\nWIDTH=..\nHEIGHT=..\nSCREEN=..".
Placement placement_of(const std::string& window) {
    const ProcessResult geometry = run_process({"xdotool", "getwindowgeometry", "--shell", window});
    Placement p;
    std::istringstream lines(geometry.out);
    for (std::string line; std::getline(lines, line);) {
        const auto value = [&](std::size_t at) { return std::stoi(line.substr(at)); };
        if (line.rfind("X=", 0) == 0) {
            p.x = value(2);
        } else if (line.rfind("Y=", 0) == 0) {
            p.y = value(2);
        } else if (line.rfind("WIDTH=", 0) == 0) {
            p.width = value(6);
        } else if (line.rfind("HEIGHT=", 0) == 0) {
            p.height = value(7);
        }
    }
    return p;
}

/// What the window manager holds of the window (its states, the actions it allows, the frame and
/// size hints), for a failure's message: a switch the window did not follow shows there whether
/// the request reached the window manager and whether it could act on it.
std::string window_manager_view(const std::string& window) {
    return run_process({"xprop", "-id", window, "_NET_WM_STATE", "_NET_WM_ALLOWED_ACTIONS",
                        "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS", "_NET_FRAME_EXTENTS"})
        .out;
}

/// The process ids of `parent`'s children.
std::vector<int> children_of(int parent) {
    std::vector<int> children;
    const ProcessResult listed = run_process({"pgrep", "-P", std::to_string(parent)});
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        children.push_back(std::stoi(line));
    }
    return children;
}

/// True once `pid` is gone or only a zombie waiting for its new parent.
bool wait_until_gone(int pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto stat = read_process_stat(pid);
        if (!stat || stat->state == 'Z') {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::filesystem::path settings_file() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return std::filesystem::path(config != nullptr ? config : "") / "app.tessaline.desktop" /
           "settings.json";
}

/// Each case starts from no stored settings, so the window opens in its first-run place.
class DesktopWindowModes : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove(settings_file()); }

    TempDir dir_;
    std::string why_;
};

TEST_F(DesktopWindowModes, HudPlacementGeometryAcrossRunsSecondStartAndCloseWhileListening) {
    // First run: the HUD from the toggle, moved, then closed while listening.
    {
        auto road = start_live_session(dir_, why_);
        ASSERT_TRUE(road.has_value()) << why_;
        RunningProcess& app = *road->app;
        const std::string& window = road->window;
        const std::vector<int> broker = children_of(app.pid());
        ASSERT_FALSE(broker.empty()) << "the bundled broker runs beside the app";

        ASSERT_TRUE(click_window_mode_toggle(window));
        ASSERT_TRUE(app.wait_for_out("[window] mode: hud", 10s)) << logs_of(app);
        std::this_thread::sleep_for(700ms);  // the window manager settles
        EXPECT_EQ(placement_of(window), (Placement{700, 460, 520, 160}));
        screenshot("desktop_window_hud");

        ASSERT_EQ(run_process({"xdotool", "windowmove", "--sync", window, "100", "200"}).exit_code,
                  0);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(placement_of(window), (Placement{100, 200, 520, 160}));

        ASSERT_EQ(run_process({"xdotool", "windowactivate", "--sync", window}).exit_code, 0);
        ASSERT_EQ(run_process({"xdotool", "key", "alt+F4"}).exit_code, 0);
        const ProcessResult ended = app.wait(20s);
        EXPECT_EQ(ended.exit_code, 0) << logs_of(app);
        const std::string out = ended.out;
        const auto ending = out.find("[app] window close: ending the session before exit\n");
        const auto wiped = out.find("[app] window close: capture stopped and buffers wiped\n");
        const auto exiting = out.find("[app] exiting - stopping the bundled broker\n");
        ASSERT_NE(ending, std::string::npos) << logs_of(app);
        ASSERT_NE(wiped, std::string::npos) << logs_of(app);
        ASSERT_NE(exiting, std::string::npos) << logs_of(app);
        EXPECT_LT(ending, wiped);
        EXPECT_LT(wiped, exiting);
        // Every shortcut the session claimed is released while the event loop still runs.
        int claimed = 0;
        for (const char* label :
             {"push-to-suggest", "pause/resume", "hide/show window", "HUD/full window"}) {
            if (out.find(fmt::format("[hotkey] {} is on ", label)) == std::string::npos) {
                continue;
            }
            ++claimed;
            const auto released = out.find(fmt::format("[hotkey] {} released\n", label));
            EXPECT_NE(released, std::string::npos) << label << logs_of(app);
            EXPECT_LT(released, wiped) << label << logs_of(app);
        }
        EXPECT_GT(claimed, 0) << logs_of(app);
        EXPECT_EQ(ended.err.find("[hotkey] releasing the"), std::string::npos) << logs_of(app);
        for (const int pid : broker) {
            EXPECT_TRUE(wait_until_gone(pid, 5s)) << "broker " << pid << " is still running";
        }
        const auto settings = nlohmann::json::parse(std::ifstream(settings_file()));
        EXPECT_EQ(settings.at("window").at("hud"),
                  nlohmann::json({{"x", 100}, {"y", 200}, {"width", 520}, {"height", 160}}))
            << settings.dump(2);
    }

    // Second run: the HUD comes back where it was moved to; a third start is handed over; back
    // to the full window.
    auto road = start_live_session(dir_, why_);
    ASSERT_TRUE(road.has_value()) << why_;
    RunningProcess& app = *road->app;
    const std::string& window = road->window;
    ASSERT_TRUE(click_window_mode_toggle(window));
    ASSERT_TRUE(app.wait_for_out("[window] mode: hud", 10s)) << logs_of(app);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(placement_of(window), (Placement{100, 200, 520, 160}));

    const ProcessResult third = run_process({app_executable(), "app", "sales"}, road_options(dir_));
    EXPECT_EQ(third.exit_code, 0) << third.out << third.err;
    EXPECT_NE(third.out.find("[app] Tessaline is already running"), std::string::npos) << third.out;
    ASSERT_TRUE(app.wait_for_out(
        "[app] a second Tessaline was launched - focusing the running one instead", 10s))
        << logs_of(app);
    EXPECT_EQ(app.out().find("[app] playbook: sales"), std::string::npos);

    ASSERT_TRUE(click_window_mode_toggle(window));
    ASSERT_TRUE(app.wait_for_out("[window] mode: full", 10s)) << logs_of(app);
    std::this_thread::sleep_for(700ms);
    const Placement full = placement_of(window);
    EXPECT_GT(full.width, 1280) << full << "\n"
                                << window_manager_view(window);  // maximised on 1920 x 1080
    EXPECT_GT(full.height, 800) << full;
    screenshot("desktop_window_full");

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ(stopped.err.find("[window]"), std::string::npos) << stopped.err;
}

/// Asks the window manager to maximise the window or to restore it, as its title bar's button or
/// a taskbar does (a _NET_WM_STATE message from another client).
bool ask_maximised(const std::string& window, bool maximised) {
    return run_process(
               {"wmctrl", "-i", "-r", window, "-b",
                std::string(maximised ? "add" : "remove") + ",maximized_vert,maximized_horz"})
               .exit_code == 0;
}

// The full window un-maximised after a trip to the HUD and back has the size it had before the
// trip, not the HUD's: the window manager took the full size before the window was maximised.
TEST_F(DesktopWindowModes, TheFullWindowRestoresItsOwnSizeAfterTheHud) {
    auto road = start_live_session(dir_, why_);
    ASSERT_TRUE(road.has_value()) << why_;
    RunningProcess& app = *road->app;
    const std::string& window = road->window;
    std::this_thread::sleep_for(700ms);
    const Placement maximised = placement_of(window);
    ASSERT_GT(maximised.width, 1280) << maximised;  // maximised on the 1920 x 1080 screen

    // The size the window manager restores before any trip.
    ASSERT_TRUE(ask_maximised(window, false));
    ASSERT_TRUE(eventually(5s, [&] { return placement_of(window).width < maximised.width; }));
    std::this_thread::sleep_for(500ms);
    const Placement restored = placement_of(window);
    EXPECT_EQ(restored.width, 1280) << restored;
    EXPECT_EQ(restored.height, 800) << restored;
    ASSERT_TRUE(ask_maximised(window, true));
    ASSERT_TRUE(eventually(5s, [&] { return placement_of(window).width == maximised.width; }));
    std::this_thread::sleep_for(500ms);  // the window manager settles, as after every step here

    ASSERT_TRUE(click_window_mode_toggle(window));
    ASSERT_TRUE(app.wait_for_out("[window] mode: hud", 10s)) << logs_of(app);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(placement_of(window), (Placement{700, 460, 520, 160}));
    ASSERT_TRUE(click_window_mode_toggle(window));
    ASSERT_TRUE(app.wait_for_out("[window] mode: full", 10s)) << logs_of(app);
    ASSERT_TRUE(eventually(10s, [&] { return placement_of(window).width == maximised.width; }))
        << placement_of(window) << "\n"
        << window_manager_view(window) << "\n"
        << logs_of(app);
    std::this_thread::sleep_for(500ms);

    ASSERT_TRUE(ask_maximised(window, false));
    ASSERT_TRUE(eventually(5s, [&] { return placement_of(window).width < maximised.width; }))
        << placement_of(window) << "\n"
        << window_manager_view(window);
    std::this_thread::sleep_for(500ms);
    const Placement after = placement_of(window);
    EXPECT_EQ(after.width, restored.width) << after;
    EXPECT_EQ(after.height, restored.height) << after;
    screenshot("desktop_window_full_restored_after_hud");

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

/// How many rounds the click case makes: TSL_HUD_CLICK_ROUNDS when set (a longer run for a
/// measurement), else 3.
int hud_click_rounds() {
    const char* rounds = std::getenv("TSL_HUD_CLICK_ROUNDS");
    return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 3;
}

// The HUD's own "Full" button clicked as a user clicks it (the pointer moves onto the button,
// then presses it; the session shortcut goes back to the HUD): every time the window leaves the
// HUD's size and goes on answering keys.
TEST_F(DesktopWindowModes, TheHudsFullButtonBringsTheFullWindowBackEveryTime) {
    auto road = start_live_session(dir_, why_);
    ASSERT_TRUE(road.has_value()) << why_;
    RunningProcess& app = *road->app;
    const std::string& window = road->window;
    ASSERT_TRUE(
        app.wait_for_out("[hotkey] HUD/full window is on CmdOrCtrl+Alt+O for this session", 10s))
        << logs_of(app);
    const int rounds = hud_click_rounds();
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(press_keys(window, {"ctrl+alt+o"}));
        ASSERT_TRUE(wait_for_occurrences(app, "[window] mode: hud", round, 10s)) << logs_of(app);
        ASSERT_TRUE(eventually(5s, [&] {
            const Placement hud = placement_of(window);
            return hud.width == 520 && hud.height == 160;
        })) << placement_of(window);

        ASSERT_TRUE(click_window_mode_toggle(window));
        ASSERT_TRUE(wait_for_occurrences(app, "[window] mode: full", round, 10s)) << logs_of(app);
        ASSERT_TRUE(eventually(5s, [&] { return placement_of(window).width > 1280; }))
            << placement_of(window) << "\n"
            << window_manager_view(window);
        const auto focused = press_and_follow_focus(app, window, "Tab", last_focus(app), 10s);
        ASSERT_TRUE(focused.has_value()) << "Tab moved no focus in the full window\n"
                                         << logs_of(app);
    }
    screenshot("desktop_window_full_after_hud_clicks");

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

/// The window the window manager names active, as xdotool writes window ids.
std::string active_window() {
    const ProcessResult active = run_process({"xdotool", "getactivewindow"});
    return active.out.substr(0, active.out.find('\n'));
}

TEST_F(DesktopWindowModes, HudHiddenAndShownKeepsItsPlaceAndLeavesTheFocus) {
    auto road = start_on_road(dir_, why_, {.line_before_window = kTrayUpLine});
    ASSERT_TRUE(road.has_value()) << why_;
    RunningProcess& app = *road->app;
    const std::string& window = road->window;
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(go_live(*road, why_)) << why_;
    ASSERT_TRUE(
        app.wait_for_out("[hotkey] hide/show window is on CmdOrCtrl+Alt+S for this session", 10s))
        << logs_of(app);
    ASSERT_TRUE(click_window_mode_toggle(window));
    ASSERT_TRUE(app.wait_for_out("[window] mode: hud", 10s)) << logs_of(app);
    std::this_thread::sleep_for(700ms);
    ASSERT_EQ(run_process({"xdotool", "windowmove", "--sync", window, "300", "50"}).exit_code, 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(placement_of(window), (Placement{300, 50, 520, 160}));
    screenshot("desktop_hud_before_hide");

    // Another program's window takes the focus while the HUD is out of sight.
    RunningProcess other({"xmessage", "-geometry", "+900+700", "holds the focus"});
    const ProcessResult found =
        run_process({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^xmessage$"});
    ASSERT_EQ(found.exit_code, 0) << found.err;
    const std::string other_window = found.out.substr(0, found.out.find('\n'));

    for (std::size_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(run_process({"xdotool", "windowactivate", "--sync", other_window}).exit_code, 0);
        ASSERT_EQ(run_process({"xdotool", "key", "ctrl+alt+s"}).exit_code, 0);
        ASSERT_TRUE(wait_for_occurrences(
            app, "[window] hidden — the tray carries the capture state", round, 10s))
            << logs_of(app);
        ASSERT_EQ(run_process({"xdotool", "windowactivate", "--sync", other_window}).exit_code, 0);
        ASSERT_EQ(run_process({"xdotool", "key", "ctrl+alt+s"}).exit_code, 0);
        ASSERT_TRUE(
            wait_for_occurrences(app, "[window] HUD shown without keeping the focus", round, 10s))
            << logs_of(app);
        std::this_thread::sleep_for(700ms);  // the window manager settles
        EXPECT_EQ(placement_of(window), (Placement{300, 50, 520, 160}));
        EXPECT_EQ(active_window(), other_window);
    }
    screenshot("desktop_hud_after_show");

    ASSERT_EQ(run_process({"xdotool", "windowactivate", "--sync", window}).exit_code, 0);
    ASSERT_EQ(run_process({"xdotool", "key", "alt+F4"}).exit_code, 0);
    const ProcessResult ended = app.wait(20s);
    EXPECT_EQ(ended.exit_code, 0) << logs_of(app);
    const auto settings = nlohmann::json::parse(std::ifstream(settings_file()));
    EXPECT_EQ(settings.at("window").at("hud"),
              nlohmann::json({{"x", 300}, {"y", 50}, {"width", 520}, {"height", 160}}))
        << settings.dump(2);
    other.stop();
}

}  // namespace
}  // namespace tsl::test
