// A provider key saved through the page while a keyring of the test's own runs: the settings
// sheet is opened from the header's provider button, Anthropic is picked with the keyboard, a key
// typed and saved and the provider activated. No key file is written; after the program and the
// keyring daemon (with its bus) are restarted, the set-up reads the stored key again for the
// broker's start (a fake Anthropic service on 127.0.0.1 is its endpoint). Screenshots go to the
// artifacts folder. Then, with the keyring daemon stopped (SIGSTOP) at the program's start, the
// page is answered while the key is still being fetched, and a broker that needs the key starts
// with it once the daemon goes on. Last, with Anthropic active, a keyring that answers at once, one
// stopped for the first 25 s of the run and one started 25 s after the program: in each, a
// question asked in a live session reaches the fake service with the stored key within 60 s, and
// while the key is out of reach the provider sheet and the refused suggestion name the keyring.
#include "e2e/keyring_road.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

TEST(DesktopKeyringCredential, AKeySavedThroughThePageReadsBackAfterTheProgramAndTheDaemonRestart) {
    KeyringRoad road;
    std::string why;
    ASSERT_TRUE(prepare_road(road.dir, why)) << why;
    PrivateKeyring& keyring = road.keyring;
    ASSERT_TRUE(keyring.start(why)) << why;
    const ProcessOptions options = road.options();
    const std::filesystem::path& key_file = road.key_file;
    road.save_key_through_the_page("desktop_keyring");
    if (HasFatalFailure()) {
        return;
    }

    keyring.stop();
    ASSERT_TRUE(keyring.start(why)) << why;

    // At start the set-up reads the active provider's key for the broker: without it the line
    // "[app] provider credential unavailable: ..." would come instead.
    RunningProcess again({app_executable()}, options);
    ASSERT_TRUE(again.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(again);
    ASSERT_TRUE(again.wait_for_out("[app] broker ready at", 30s)) << logs_of(again);
    EXPECT_NE(again.out().find(kServiceLine), std::string::npos) << logs_of(again);
    EXPECT_EQ(again.err().find("provider credential unavailable"), std::string::npos)
        << logs_of(again);
    EXPECT_EQ(again.out().find("moved from"), std::string::npos) << logs_of(again);
    EXPECT_FALSE(std::filesystem::exists(key_file));
    screenshot("desktop_keyring_after_restart");
    const ProcessResult stopped = again.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

/// Opens the settings sheet at its provider section and waits until the status read focused
/// the active Offline Mock.
bool open_provider_sheet(RunningProcess& app, const std::string& window) {
    const std::size_t from = app.out().size();
    return click_provider_chip(window) &&
           wait_for_focus(app, "radio suggestion-provider=mock", from);
}

TEST(DesktopKeyringCredential, AStoppedKeyringDaemonHoldsNeitherThePageNorTheBrokersKey) {
    KeyringRoad road;
    std::string why;
    ASSERT_TRUE(prepare_road(road.dir, why)) << why;
    ASSERT_TRUE(road.keyring.start(why)) << why;
    road.save_key_through_the_page("desktop_keyring_stopped");
    if (HasFatalFailure()) {
        return;
    }
    const int daemon = road.keyring.daemon_pid();

    // The Offline Mock active, a saved Anthropic key, and a daemon that does not answer: the
    // page's commands are answered while the key is still being fetched.
    road.select_provider("mock");
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    {
        const auto began = std::chrono::steady_clock::now();
        RunningProcess app({app_executable()}, road.options());
        ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);
        const auto answered = std::chrono::steady_clock::now() - began;
        // No line says yet where the key is: the fetch still waits for the daemon.
        EXPECT_EQ(app.out().find("[app] credential key"), std::string::npos) << logs_of(app);
        std::printf("page answered %lld ms after the program's start, the keyring still stopped\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()));
        const auto window = find_tessaline_window(10s);
        ASSERT_TRUE(window.has_value());
        // The provider status built meanwhile shows the saved key as not there yet ...
        ASSERT_TRUE(open_provider_sheet(app, *window)) << logs_of(app);
        screenshot("desktop_keyring_stopped_daemon_status_before_fetch");
        ASSERT_TRUE(press_keys(*window, {"Escape"}));
        ASSERT_EQ(::kill(daemon, SIGCONT), 0);
        EXPECT_TRUE(app.wait_for_out(kServiceLine, 30s)) << logs_of(app);
        // ... and the next one as saved again.
        ASSERT_TRUE(open_provider_sheet(app, *window)) << logs_of(app);
        screenshot("desktop_keyring_stopped_daemon_status_after_fetch");
        const ProcessResult stopped = app.stop();
        EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    }

    // Anthropic active: its broker waits for the key and starts with it once the daemon goes on.
    road.select_provider("anthropic");
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    RunningProcess app({app_executable()}, road.options());
    ASSERT_TRUE(app.wait_for_out(kTrayUpLine, kPageStartLimit)) << logs_of(app);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(app.out().find("[app] broker ready at"), std::string::npos) << logs_of(app);
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    ASSERT_TRUE(app.wait_for_out("[app] broker ready at", 60s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);
    EXPECT_NE(app.out().find(kServiceLine), std::string::npos) << logs_of(app);
    EXPECT_EQ(app.err().find("provider credential unavailable"), std::string::npos) << logs_of(app);
    screenshot("desktop_keyring_stopped_daemon_broker_with_key");
    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

/// How the keyring is at the program's start, until 25 s after it.
enum class KeyringAtStart { Answering, Stopped, StartedLate };

constexpr const char* kSheetWaitsLine =
    "[webview] provider status: Anthropic Claude: Credential saved, but the desktop's keyring has "
    "not answered yet. It is used as soon as the keyring answers.";
constexpr const char* kNoticeWaitsLine =
    "[webview] provider notice: The desktop's keyring has not answered yet: the saved Anthropic "
    "Claude credential is used as soon as it does.";
constexpr const char* kNoticeJustReadableLine =
    "[webview] provider notice: The saved Anthropic Claude credential was not ready for this "
    "suggestion yet: ask again in a moment.";
constexpr const char* kRefusedLine =
    "[webview] provider error: provider=anthropic code=missing-credential";
constexpr const char* kStartedAgainLine =
    "[app] the credential key is here; starting the broker again with the stored credential";

/// With Anthropic active and its key saved, the program starts while the keyring is as
/// `at_start` says; 25 s later a stopped daemon goes on, a missing one starts. A session runs,
/// and the question is played until a request reaches the fake service. Every request carries the
/// stored key, the first within 60 s of the program's start; while the key is out of reach the
/// provider sheet says the keyring has not answered, and so does every suggestion refused for
/// want of the key.
void a_question_reaches_the_service_with_the_stored_key(KeyringAtStart at_start,
                                                        const std::string& shots) {
    KeyringRoad road;
    std::string why;
    ASSERT_TRUE(prepare_road(road.dir, why)) << why;
    ASSERT_TRUE(road.keyring.start(why)) << why;
    road.save_key_through_the_page(shots);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(road.service.requests().empty());
    const int daemon = road.keyring.daemon_pid();
    if (at_start == KeyringAtStart::Stopped) {
        ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    } else if (at_start == KeyringAtStart::StartedLate) {
        road.keyring.stop_daemon();
    }

    const auto began = std::chrono::steady_clock::now();
    RunningProcess app({app_executable()}, road.options());
    std::atomic<bool> keyring_back{at_start == KeyringAtStart::Answering};
    std::string restart_failure;
    // The keyring comes back 25 s after the start (past the start's wait for the key), but never
    // before the sheet opened meanwhile was seen: a start slowed by a loaded machine must not find
    // the keyring back already.
    std::atomic<bool> sheet_seen{at_start == KeyringAtStart::Answering};
    std::atomic<long long> back_ms{0};
    std::jthread comes_back([&](std::stop_token stop) {
        while (!stop.stop_requested() &&
               (std::chrono::steady_clock::now() < began + 25s || !sheet_seen.load())) {
            std::this_thread::sleep_for(50ms);
        }
        if (stop.stop_requested()) {
            return;
        }
        if (at_start == KeyringAtStart::Stopped) {
            ::kill(daemon, SIGCONT);
        } else if (at_start == KeyringAtStart::StartedLate &&
                   !road.keyring.start_daemon(restart_failure)) {
            return;
        }
        back_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - began)
                      .count();
        keyring_back = true;
    });
    const auto since_start = [&began] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - began)
            .count();
    };

    const auto window = wait_for_app_window(app, why);
    ASSERT_TRUE(window.has_value()) << why;
    std::printf("[test] window %lld ms after the program's start\n",
                static_cast<long long>(since_start()));
    if (at_start != KeyringAtStart::Answering) {
        // The sheet opened while the key is out of reach names the keyring.
        ASSERT_FALSE(keyring_back.load());
        const std::size_t from = app.out().size();
        ASSERT_TRUE(click_provider_chip(*window));
        ASSERT_TRUE(wait_for_focus(app, "radio suggestion-provider=anthropic", from))
            << logs_of(app);
        EXPECT_NE(app.out().find(kSheetWaitsLine, from), std::string::npos) << logs_of(app);
        screenshot(shots + "_sheet_while_the_keyring_waits");
        ASSERT_TRUE(press_keys(*window, {"Escape"}));
        sheet_seen = true;
    }
    ASSERT_TRUE(press_start_listening(app, *window));
    ASSERT_TRUE(app.wait_for_out("[app] capture state: Running", 30s)) << logs_of(app);
    // The null sink's monitor may deliver nothing for a moment after a reader attaches.
    std::this_thread::sleep_for(2s);

    const auto with_key = [&road] {
        const auto requests = road.service.requests();
        return !requests.empty() && requests.front().headers.count("x-api-key") == 1 &&
               requests.front().headers.at("x-api-key") == kKey;
    };
    long long first_request_ms = -1;
    bool shot_notice = false;
    while (first_request_ms < 0 && since_start() < 120'000) {
        ASSERT_TRUE(play_question(road.dir));
        for (const auto until = std::chrono::steady_clock::now() + 7s;
             std::chrono::steady_clock::now() < until && first_request_ms < 0;) {
            read_a_while(app);
            if (with_key()) {
                first_request_ms = since_start();
            }
            if (!shot_notice && app.out().find(kNoticeWaitsLine) != std::string::npos) {
                shot_notice = true;
                // The line comes as the notice is set; its paint follows.
                std::this_thread::sleep_for(700ms);
                screenshot(shots + "_suggestion_refused_while_the_keyring_waits");
            }
        }
    }
    std::printf("[test] first request with the stored key %lld ms after the program's start\n",
                first_request_ms);
    ASSERT_GE(first_request_ms, 0) << logs_of(app);
    // The keyring back at 25 s, a retry 30 s after the start of the failed fetch gets the key.
    EXPECT_LE(first_request_ms, std::max(60'000LL, back_ms.load() + 35'000)) << logs_of(app);
    // Let a suggestion that was refused meanwhile get its notice, then compare.
    std::this_thread::sleep_for(1s);
    read_a_while(app);
    screenshot(shots + "_request_with_the_key");
    EXPECT_TRUE(restart_failure.empty()) << restart_failure;

    const std::size_t refused = count_occurrences(app.out(), kRefusedLine);
    // Each refused suggestion names the keyring, or, refused just as the key came, says that the
    // saved credential was not ready yet: none says that no credential is saved.
    EXPECT_EQ(count_occurrences(app.out(), kNoticeWaitsLine) +
                  count_occurrences(app.out(), kNoticeJustReadableLine),
              refused)
        << logs_of(app);
    if (at_start == KeyringAtStart::Answering) {
        EXPECT_EQ(refused, 0u) << logs_of(app);
        EXPECT_EQ(app.out().find(kStartedAgainLine), std::string::npos) << logs_of(app);
        EXPECT_EQ(app.out().find(kSheetWaitsLine), std::string::npos) << logs_of(app);
    } else {
        EXPECT_NE(app.out().find(kStartedAgainLine), std::string::npos) << logs_of(app);
        std::printf("[test] %zu suggestions refused while the key was out of reach\n", refused);
    }
    for (const auto& request : road.service.requests()) {
        ASSERT_EQ(request.headers.count("x-api-key"), 1u);
        EXPECT_EQ(request.headers.at("x-api-key"), kKey);
    }
    comes_back.request_stop();
    comes_back.join();
    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ((stopped.out + stopped.err).find(kKey), std::string::npos);
}

TEST(DesktopKeyringCredential, WithTheKeyringAnsweringAQuestionReachesTheServiceWithTheKey) {
    a_question_reaches_the_service_with_the_stored_key(KeyringAtStart::Answering,
                                                       "desktop_keyring_answering");
}

TEST(DesktopKeyringCredential, AKeyringStoppedForTheFirst25SecondsStillGivesTheBrokerTheKey) {
    a_question_reaches_the_service_with_the_stored_key(KeyringAtStart::Stopped,
                                                       "desktop_keyring_stopped_25s");
}

TEST(DesktopKeyringCredential, AKeyringStarted25SecondsAfterTheProgramStillGivesTheBrokerTheKey) {
    a_question_reaches_the_service_with_the_stored_key(KeyringAtStart::StartedLate,
                                                       "desktop_keyring_started_late");
}

}  // namespace
}  // namespace tsl::test
