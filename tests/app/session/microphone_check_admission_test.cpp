// The microphone check's admission through the command host: refusals during a session, while a
// check runs and while a start prepares; the capture-state bracket of a check whose device
// cannot be opened; and a bounded stress loop of checks racing session starts.
#include "app/session/microphone_check_admission.h"
#include "app/session/session_test_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <string>

namespace tsl::test {
namespace {

constexpr std::string_view kDuringSession =
    "stop the current session before testing the microphone";
constexpr std::string_view kAlreadyRunning = "a microphone check is already running";
constexpr std::string_view kSessionStartedFirst =
    "a capture session started before the microphone check could begin";

TEST(MicrophoneCheckAdmission, RefusedDuringEverySessionState) {
    SessionTestHost session;
    ASSERT_NO_FATAL_FAILURE(session.start_running());
    auto& state = session.state();
    const auto refused_in = [&](const char* what) {
        SCOPED_TRACE(what);
        const auto before = session.published();
        EXPECT_EQ(session.call("check_microphone_level").body, kDuringSession);
        EXPECT_EQ(session.published(), before);
        EXPECT_FALSE(state.mic_check_running->load());
    };
    refused_in("running");
    ASSERT_TRUE(session.call("pause_capture").ok);
    refused_in("paused");
    state.device_degraded->store(true);
    ASSERT_TRUE(session.call("resume_capture").ok);
    refused_in("degraded");
}

TEST(MicrophoneCheckAdmission, ASecondCheckAndAStartAreRefusedWhileOneRuns) {
    SessionTestHost session;
    auto& state = session.state();
    ASSERT_EQ(app::admit_microphone_check(state.session_active, state.mic_check_running),
              std::nullopt);
    EXPECT_EQ(session.call("check_microphone_level").body, kAlreadyRunning);
    EXPECT_EQ(session.call("start_capture").body,
              "wait for the microphone check to finish before starting");
    EXPECT_TRUE(session.published().empty());
    EXPECT_TRUE(state.mic_check_running->load());  // the first check still owns it
    state.mic_check_running->store(false);
}

// The devices cannot be opened here (no sound server, or a build without one): the check still
// ends with a last level of 0, its flag cleared and Idle, and answers the failure.
TEST(MicrophoneCheckAdmission, ACheckThatCannotOpenItsDeviceStillEndsInIdle) {
    SessionTestHost session;
    const auto reply = session.call("check_microphone_level");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body.rfind("microphone check failed: ", 0), 0u) << reply.body;
    EXPECT_FALSE(session.state().mic_check_running->load());
    EXPECT_EQ(session.published(), (std::vector<std::string>{"checking-microphone", "idle"}));
    // The level falls back to 0 before Idle is published.
    std::vector<std::string> names;
    for (const auto& event : session.host().host().events()) {
        if (event.name == "microphone-level" || event.name == "capture-state") {
            names.push_back(event.name + " " + event.payload);
        }
    }
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[names.size() - 2], "microphone-level 0.0");
    EXPECT_EQ(names.back(), R"(capture-state {"state":"idle","failure":null})");
}

// A check admitted at the same moment as a start arrives, held until the start has answered:
// never both go on. Both may refuse, when each sees the other's flag before it is given back.
TEST(MicrophoneCheckAdmission, ACheckRacingAStartHasAtMostOneWinner) {
    SessionTestHost session;
    auto& state = session.state();
    int starts_won = 0;
    int checks_won = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::promise<void> go;
        auto ready = go.get_future().share();
        // Each side waits its own while after the signal, so both orders and the close calls
        // occur (the start's own way to its admission is longer than the check's).
        const auto check_delay = std::chrono::microseconds((round % 20) * 40);
        const auto start_delay = std::chrono::microseconds(((round / 20) % 5) * 40);
        auto check = std::async(std::launch::async, [&] {
            ready.wait();
            std::this_thread::sleep_for(check_delay);
            return app::admit_microphone_check(state.session_active, state.mic_check_running);
        });
        auto start = std::async(std::launch::async, [&] {
            ready.wait();
            std::this_thread::sleep_for(start_delay);
            return session.call("start_capture");
        });
        go.set_value();
        const auto started = start.get();
        const auto refusal = check.get();
        const bool check_won = !refusal.has_value();
        EXPECT_FALSE(check_won && started.ok);
        if (!started.ok) {
            EXPECT_TRUE(started.body == "wait for the microphone check to finish before starting" ||
                        started.body == "a microphone check started before capture could begin")
                << started.body;
        }
        if (!check_won) {
            EXPECT_TRUE(*refusal == kDuringSession || *refusal == kSessionStartedFirst) << *refusal;
        }
        if (check_won) {
            ++checks_won;
            EXPECT_FALSE(state.session_active->load());
            state.mic_check_running->store(false);
        }
        if (started.ok) {
            ++starts_won;
            EXPECT_FALSE(state.mic_check_running->load());
            ASSERT_NO_FATAL_FAILURE(session.stop_and_wait());
        }
    }
    RecordProperty("starts_won", starts_won);
    RecordProperty("checks_won", checks_won);
    EXPECT_GT(starts_won + checks_won, 0);
    EXPECT_EQ(session.runtime().live_engines->load(), 0);
}

}  // namespace
}  // namespace tsl::test
