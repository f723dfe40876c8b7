// The real executable's desktop run under the test display: the window "main" opens maximised
// with its title, the page asks the native side through the bridge (its start-up query of the
// capture state shows in its log line) and shows the answers, and a screenshot of the screen is
// written to the artifacts folder. Every bridge path itself, native_clock_sample among them, is
// driven by the probe page of desktop_host_test. A start with a session bus reports no failed GDK
// assertion.
#include "support/cpu_use.h"
#include "support/page_start.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

struct Geometry {
    int width = 0;
    int height = 0;
};

// xdotool's shell form: "WINDOW=..\nX=..\nY=..\nWIDTH=..\nHEIGHT=..\nSCREEN=..".
Geometry parse_geometry(const std::string& text) {
    Geometry g;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("WIDTH=", 0) == 0) {
            g.width = std::stoi(line.substr(6));
        } else if (line.rfind("HEIGHT=", 0) == 0) {
            g.height = std::stoi(line.substr(7));
        }
    }
    return g;
}

TEST(DesktopApp, WindowShowsThePageWithNativeAnswers) {
    RunningProcess app({app_executable()});
    ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);

    const ProcessResult found =
        run_process({"xdotool", "search", "--sync", "--name", "^Tessaline$"}, {{}, {}, 10000ms});
    ASSERT_EQ(found.exit_code, 0) << found.err;
    const std::string window = found.out.substr(0, found.out.find('\n'));
    const ProcessResult geometry = run_process({"xdotool", "getwindowgeometry", "--shell", window});
    ASSERT_EQ(geometry.exit_code, 0) << geometry.err;
    const Geometry g = parse_geometry(geometry.out);
    // Maximised on the 1920 x 1080 test screen, so larger than the 1280 x 800 default size.
    EXPECT_GT(g.width, 1280) << geometry.out;
    EXPECT_GT(g.height, 800) << geometry.out;

    std::this_thread::sleep_for(300ms);  // let the answers paint
    const std::filesystem::path shot =
        std::filesystem::path(TSL_ARTIFACTS_DIR) / "desktop_app_window.png";
    const ProcessResult screenshot = run_process({"import", "-window", "root", shot.string()});
    EXPECT_EQ(screenshot.exit_code, 0) << screenshot.err;
    EXPECT_GT(std::filesystem::file_size(shot), 10000u);

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    // No command of the page's start-up was refused or failed, except those whose native side is
    // not built yet and says so.
    std::istringstream lines(stopped.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with("is not available in this build yet")) {
            continue;
        }
        EXPECT_EQ(line.find("not allowed"), std::string::npos) << line;
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
        EXPECT_EQ(line.find("unavailable"), std::string::npos) << line;
    }
}

// A start with a session bus of its own, beside the test display's X11 tray: nothing at start-up
// (the window, the page, the tray icon) makes GDK report a failed assertion on standard error.
TEST(DesktopApp, StartsWithoutGdkCriticalsWithASessionBus) {
    RunningProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.wait_for_out("\n", 10s)) << logs_of(bus);
    ProcessOptions options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.out().substr(0, bus.out().find('\n'));
    RunningProcess app({app_executable()}, options);
    ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[tray] up", 10s)) << logs_of(app);
    std::this_thread::sleep_for(2s);  // the tray embeds the icon
    const ProcessResult stopped = app.stop();
    bus.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ(stopped.err.find("Gdk-CRITICAL"), std::string::npos) << stopped.err;
}

}  // namespace
}  // namespace tsl::test
