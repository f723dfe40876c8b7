// The test build's window ended while a session start or a paused model hand-off is in flight:
// Alt+F4 or SIGTERM 50, 100 and 200 ms after "Start listening" (the page asks for the start and
// the engines are prepared meanwhile) and after "Apply model" in a paused session (the new model
// is loaded and the paused pipeline retired). Each run exits with 0, prints no CRITICAL line,
// opens no session once the exit goes on and blames no other application for a shortcut; the
// paused session is ended first, by SIGTERM as by the close. A screenshot of each moment, just
// before its first end, goes to the artifacts folder.
#include "e2e/session_road.h"
#include "support/page_start.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

const std::string kVariant = fmt::format("{}/tessaline-client-native", TSL_PILOT_TEST_DIR);

enum class Moment { StartListening, ApplyModel };
enum class Ending { CloseWindow, Sigterm };

bool press_now(const std::string& key) {
    return run_process({"xdotool", "key", key}).exit_code == 0;
}

/// Brings the page to the moment's last key, with the focus on the control it presses.
std::optional<std::string> prepare(RunningProcess& app, const std::string& window, Moment moment) {
    static constexpr const char* kDialogReady = "[webview] consent dialog ready: focus on ";
    if (!app.wait_for_out(kDialogReady, 30s)) {
        return "the consent dialog did not come up";
    }
    const std::string& out = app.out();
    const auto named = out.find(kDialogReady) + std::string_view(kDialogReady).size();
    const std::string first = out.substr(named, out.find('\n', named) - named);
    if (!tab_to(app, window, first, "consent-start")) {
        return "Start listening was not reached";
    }
    if (moment == Moment::StartListening) {
        return std::nullopt;
    }
    if (!press_keys(window, {"Return"}) || !app.wait_for_out("[app] capture state: Running", 60s)) {
        return "the session did not run";
    }
    if (!click_pause_toggle(window) || !app.wait_for_out("[app] capture state: Paused", 10s)) {
        return "the session did not pause";
    }
    return choose_next_model(app, window);
}

TEST(PilotExit, EndingTheWindowDuringAStartOrAModelHandOffExitsCleanly) {
    struct Case {
        Moment moment;
        const char* moment_name;
        Ending ending;
        std::chrono::milliseconds after;
    };
    std::vector<Case> cases;
    for (const auto& [moment, name] :
         {std::pair{Moment::StartListening, "start"}, std::pair{Moment::ApplyModel, "apply"}}) {
        for (const Ending ending : {Ending::CloseWindow, Ending::Sigterm}) {
            for (const auto after : {50ms, 100ms, 200ms}) {
                cases.push_back(Case{moment, name, ending, after});
            }
        }
    }
    bool shot[2] = {false, false};
    for (const Case& c : cases) {
        const std::string label =
            fmt::format("{} then {} after {} ms", c.moment_name,
                        c.ending == Ending::CloseWindow ? "Alt+F4" : "SIGTERM", c.after.count());
        SCOPED_TRACE(label);
        TempDir dir;
        RunningProcess app({kVariant}, default_route_options(dir));
        ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);
        const auto window = find_tessaline_window(10s);
        ASSERT_TRUE(window.has_value());
        const auto prepared = prepare(app, *window, c.moment);
        ASSERT_FALSE(prepared) << *prepared << "\n" << logs_of(app);
        if (!shot[static_cast<int>(c.moment)]) {
            shot[static_cast<int>(c.moment)] = true;
            std::this_thread::sleep_for(300ms);
            screenshot(fmt::format("pilot_exit_before_{}", c.moment_name));
        }
        ASSERT_TRUE(press_now("Return"));
        std::this_thread::sleep_for(c.after);
        if (c.ending == Ending::CloseWindow) {
            ASSERT_TRUE(press_now("alt+F4"));
        } else {
            ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        }
        const ProcessResult ended = app.wait(20s);
        EXPECT_FALSE(ended.timed_out) << logs_of(app);
        EXPECT_EQ(ended.exit_code, 0) << logs_of(app);
        EXPECT_EQ(ended.err.find("CRITICAL"), std::string::npos) << ended.err;
        EXPECT_EQ(ended.out.find("CRITICAL"), std::string::npos) << ended.out;
        EXPECT_EQ(ended.err.find("another application"), std::string::npos) << ended.err;
        // Nothing that was in flight opens a session once the exit goes on.
        const auto exiting = ended.out.find("[app] exiting - stopping the bundled broker\n");
        if (exiting == std::string::npos) {
            ADD_FAILURE() << "the exit did not go through the broker's stop\n" << logs_of(app);
            continue;
        }
        EXPECT_EQ(count_occurrences(ended.out.substr(exiting), "[app] STT session ready: "), 0u)
            << logs_of(app);
        // The paused session is ended first, by the close and by SIGTERM alike.
        if (c.moment == Moment::ApplyModel) {
            const auto ending =
                ended.out.find("[app] window close: ending the session before exit\n");
            EXPECT_LT(ending, exiting) << logs_of(app);
        }
    }
}

}  // namespace
}  // namespace tsl::test
