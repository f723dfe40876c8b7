// The page in the real executable's window under the test display: the entry script starts up
// with no page error and no refused script, reports its broker target and its start-up capture
// state through the native log, and the window is photographed with the page drawn.
#include "support/cpu_use.h"
#include "support/page_start.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

TEST(DesktopPage, StartsUpInTheWindowAndAnswersItsFirstCommands) {
    RunningProcess app({app_executable()}, {{{"TESSALINE_PLAYBOOK", "hud"}}, {}, 120000ms});
    ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);

    // broker_url was answered before capture_state: the target line comes first.
    const std::string out = app.out();
    const std::size_t target = out.find("[webview] broker target: ws://");
    ASSERT_NE(target, std::string::npos) << out;
    EXPECT_LT(target, out.find(kPageStartedLine)) << out;
    EXPECT_EQ(out.find("capture indicator markup missing"), std::string::npos) << out;
    EXPECT_EQ(out.find("app version unavailable"), std::string::npos) << out;

    std::this_thread::sleep_for(500ms);  // let the page paint
    const std::filesystem::path shot =
        std::filesystem::path(TSL_ARTIFACTS_DIR) / "desktop_page_window.png";
    const ProcessResult screenshot = run_process({"import", "-window", "root", shot.string()});
    EXPECT_EQ(screenshot.exit_code, 0) << screenshot.err;
    EXPECT_GT(std::filesystem::file_size(shot), 10000u);

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    // Every script that ran was allowed by the policy, and none of them threw.
    for (const char* refusal : {"Refused to", "Content Security Policy", "SyntaxError", "TypeError",
                                "ReferenceError", "Unhandled Promise Rejection"}) {
        EXPECT_EQ(stopped.err.find(refusal), std::string::npos) << refusal << "\n" << stopped.err;
    }
}

}  // namespace
}  // namespace tsl::test
