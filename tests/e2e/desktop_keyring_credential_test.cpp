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
// Then the login keyring locked after a daemon restart (as an auto-login leaves it), with the
// keyring's own unlock prompt on the test display: a prompt left alone and then declined is the
// only one the program raises on its own, the daemon keeps running and the key it holds is never
// replaced; a password typed into it gives the broker the stored key.
#include "e2e/session_road.h"
#include "standins/fake_sse_server.h"
#include "support/page_start.h"
#include "support/private_keyring.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <vector>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "sk-ant-keyring-7d2e";
constexpr const char* kServiceLine = "[app] credential key kept in the desktop's secret service";

/// The program's folders and environment beside a keyring of the test's own, with a fake
/// Anthropic service as the broker's endpoint.
struct KeyringRoad {
    TempDir dir;
    PrivateKeyring keyring;
    TestPki pki = make_test_pki(dir, "Desktop Keyring Test Authority");
    FakeSseServer service{pki,
                          ScriptedReply{200, "text/event-stream",
                                        anthropic_stream({"Open Settings, then Reset."}), 20ms}};
    std::filesystem::path config = std::filesystem::path(dir.path()) / "config";
    std::filesystem::path key_file =
        std::filesystem::path(dir.path()) / "data/app.tessaline.desktop/secret-store.key";

    ProcessOptions options() const {
        ProcessOptions options = road_options(dir);
        options.env["XDG_CONFIG_HOME"] = config.string();
        options.env["DBUS_SESSION_BUS_ADDRESS"] = keyring.bus_address();
        options.env["TESSALINE_BROKER_URL"] = std::nullopt;
        options.env["TESSALINE_BROKER_ANTHROPIC_URL"] =
            fmt::format("https://127.0.0.1:{}", service.port());
        options.env["SSL_CERT_FILE"] = pki.ca_file;
        return options;
    }
    std::filesystem::path settings() const {
        return config / "app.tessaline.desktop" / "settings.json";
    }

    /// A run that saves kKey for Anthropic through the page and makes it the active provider.
    void save_key_through_the_page(const std::string& shots) {
        RunningProcess app({app_executable()}, options());
        ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);
        ASSERT_NE(app.out().find(kServiceLine), std::string::npos) << logs_of(app);
        const auto window = find_tessaline_window(10s);
        ASSERT_TRUE(window.has_value());

        const auto secrets = config / "app.tessaline.desktop" / "provider-secrets.json";
        ASSERT_EQ(save_and_activate_anthropic_key(app, *window, kKey, secrets, shots),
                  std::nullopt);
        ASSERT_TRUE(wait_for_occurrences(app, "[app] broker ready at", 2, 30s)) << logs_of(app);
        screenshot(shots + "_provider_applied");

        EXPECT_FALSE(std::filesystem::exists(key_file));
        const ProcessResult stopped = app.stop();
        EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
        EXPECT_EQ((stopped.out + stopped.err).find(kKey), std::string::npos);
    }

    /// Makes `provider` the active one in settings.json, as a run that chose it would.
    void select_provider(const std::string& provider) const {
        std::ifstream in(settings());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const std::regex selected(R"("selectedProvider"\s*:\s*"[a-z-]+")");
        ASSERT_TRUE(std::regex_search(text, selected)) << text;
        std::ofstream(settings(), std::ios::trunc)
            << std::regex_replace(text, selected, "\"selectedProvider\": \"" + provider + "\"");
    }
};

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
    EXPECT_EQ(count_occurrences(app.out(), kNoticeWaitsLine), refused) << logs_of(app);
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

constexpr const char* kPromptTitle = "Unlock Login Keyring";
constexpr const char* kKeyringPassword = "test-login-password";
constexpr const char* kSheetLockedLine =
    "[webview] provider status: Anthropic Claude: Credential saved, but the desktop's keyring is "
    "locked. It is used as soon as the keyring is unlocked.";
constexpr const char* kStillLockedLine =
    "[app] the desktop's secret service did not give the credential key: the keyring that holds "
    "it is locked";
/// The retry interval these runs give the program: short, so that two retries are watched soon.
constexpr const char* kShortRetryMs = "6000";

/// The keyring's unlock prompts on the test display now.
std::vector<std::string> unlock_prompts() {
    const ProcessResult found =
        run_process({"xdotool", "search", "--onlyvisible", "--name", kPromptTitle});
    std::vector<std::string> ids;
    std::istringstream lines(found.out);
    for (std::string id; std::getline(lines, id);) {
        if (!id.empty()) {
            ids.push_back(id);
        }
    }
    return ids;
}

/// Waits for an unlock prompt on the display, reading the program's output meanwhile.
std::optional<std::string> wait_for_unlock_prompt(RunningProcess& app,
                                                  std::chrono::milliseconds limit) {
    for (const auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until;) {
        if (const auto prompts = unlock_prompts(); !prompts.empty()) {
            return prompts.front();
        }
        read_a_while(app);
    }
    return std::nullopt;
}

/// A road whose login keyring holds the saved key and is then loaded locked from disk (its
/// daemon started again without the password), the keyring's prompter on the test display.
struct LockedKeyringRoad {
    KeyringRoad road;
    std::string key_before;
    std::string secrets_before;

    std::filesystem::path secrets() const {
        return road.config / "app.tessaline.desktop" / "provider-secrets.json";
    }
    /// The key in the keyring, read with secret-tool (the keyring unlocked).
    std::string keyring_key() const {
        return run_process({"secret-tool", "lookup", "application", "app.tessaline.desktop",
                            "purpose", "credential-store-key"},
                           road.keyring.options())
            .out;
    }
    void lock_after_a_saved_key(const std::string& shots) {
        std::string why;
        ASSERT_TRUE(prepare_road(road.dir, why)) << why;
        const char* display = std::getenv("DISPLAY");
        ASSERT_NE(display, nullptr);
        road.keyring.show_prompts_on(display);
        ASSERT_TRUE(road.keyring.start(why)) << why;
        road.save_key_through_the_page(shots);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        key_before = keyring_key();
        ASSERT_FALSE(key_before.empty());
        std::ifstream in(secrets());
        secrets_before.assign(std::istreambuf_iterator<char>(in), {});
        road.keyring.stop();
        ASSERT_TRUE(road.keyring.start_bus(why)) << why;
        ASSERT_TRUE(road.keyring.start_daemon(why, false)) << why;
    }
    ProcessOptions options() const {
        ProcessOptions options = road.options();
        options.env["TESSALINE_TEST_KEY_RETRY_MS"] = kShortRetryMs;
        return options;
    }
    /// With the keyring unlocked again: the key it holds and the store are as they were, and a
    /// run of the program starts its broker with the saved credential.
    void check_the_credential_reads_back() {
        std::string why;
        road.keyring.stop();
        ASSERT_TRUE(road.keyring.start(why)) << why;
        EXPECT_EQ(keyring_key(), key_before);
        std::ifstream in(secrets());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), secrets_before);
        RunningProcess again({app_executable()}, options());
        ASSERT_TRUE(again.wait_for_out("[app] broker ready at", 60s)) << logs_of(again);
        EXPECT_NE(again.out().find(kServiceLine), std::string::npos) << logs_of(again);
        EXPECT_EQ(again.err().find("provider credential unavailable"), std::string::npos)
            << logs_of(again);
        EXPECT_TRUE(unlock_prompts().empty());
        const ProcessResult stopped = again.stop();
        EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    }
};

// Nobody at the desk for the first prompt, then every prompt declined: the program raises one
// prompt of its own in the whole run (its retries only ask whether the key can be read), the
// prompt stays up past the start's 20-s wait and the daemon keeps running, the sheet says the
// keyring is locked, and the key the keyring holds is never replaced.
TEST(DesktopKeyringCredential, ALockedKeyringsPromptLeftAloneThenDeclinedIsRaisedOnce) {
    LockedKeyringRoad locked;
    locked.lock_after_a_saved_key("desktop_keyring_locked_declined");
    if (HasFatalFailure()) {
        return;
    }
    RunningProcess app({app_executable()}, locked.options());
    const auto prompt = wait_for_unlock_prompt(app, 60s);
    ASSERT_TRUE(prompt.has_value()) << logs_of(app);
    std::set<std::string> prompts{*prompt};
    screenshot("desktop_keyring_locked_prompt");

    // Left alone for 25 s: the start stops waiting for the key at 20 s, the prompt stays.
    const auto shown = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < shown + 25s) {
        read_a_while(app);
    }
    EXPECT_EQ(unlock_prompts(), std::vector<std::string>{*prompt}) << logs_of(app);
    EXPECT_TRUE(locked.road.keyring.daemon_answers()) << logs_of(app);
    EXPECT_TRUE(app.wait_for_out("[app] broker ready at", 30s)) << logs_of(app);

    ASSERT_TRUE(press_keys(*prompt, {"Escape"}));
    ASSERT_TRUE(eventually(10s, [] { return unlock_prompts().empty(); }));
    // Two retries of its own after the decline; any prompt that came meanwhile is declined too.
    const std::size_t asked = count_occurrences(app.err(), kStillLockedLine);
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until &&
         count_occurrences(app.err(), kStillLockedLine) < asked + 2;) {
        for (const std::string& id : unlock_prompts()) {
            if (prompts.insert(id).second) {
                screenshot("desktop_keyring_locked_second_prompt");
                press_keys(id, {"Escape"});
            }
        }
        read_a_while(app);
    }
    EXPECT_GE(count_occurrences(app.err(), kStillLockedLine), asked + 2) << logs_of(app);
    EXPECT_EQ(prompts.size(), 1u) << logs_of(app);
    EXPECT_TRUE(locked.road.keyring.daemon_answers()) << logs_of(app);
    EXPECT_EQ(app.err().find("did not store"), std::string::npos) << logs_of(app);
    EXPECT_EQ(app.err().find("CRITICAL"), std::string::npos) << logs_of(app);

    // The sheet says the keyring is locked, and reading it raises no prompt.
    const auto window = find_tessaline_window(10s);
    ASSERT_TRUE(window.has_value());
    const std::size_t from = app.out().size();
    ASSERT_TRUE(click_provider_chip(*window));
    ASSERT_TRUE(wait_for_focus(app, "radio suggestion-provider=anthropic", from)) << logs_of(app);
    EXPECT_NE(app.out().find(kSheetLockedLine, from), std::string::npos) << logs_of(app);
    screenshot("desktop_keyring_locked_sheet");
    ASSERT_TRUE(press_keys(*window, {"Escape"}));
    EXPECT_TRUE(unlock_prompts().empty());
    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ((stopped.out + stopped.err).find(kKey), std::string::npos);

    locked.check_the_credential_reads_back();
}

// The password typed into the first prompt: a question reaches the fake service with the saved
// key within 60 s of the program's start, and the key is still the one saved.
TEST(DesktopKeyringCredential, ALockedKeyringUnlockedInItsPromptGivesTheBrokerTheKey) {
    LockedKeyringRoad locked;
    locked.lock_after_a_saved_key("desktop_keyring_locked_unlocked");
    if (HasFatalFailure()) {
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    RunningProcess app({app_executable()}, locked.options());
    const auto prompt = wait_for_unlock_prompt(app, 60s);
    ASSERT_TRUE(prompt.has_value()) << logs_of(app);
    ASSERT_EQ(run_process({"xdotool", "windowactivate", "--sync", *prompt}).exit_code, 0);
    ASSERT_EQ(run_process({"xdotool", "type", "--delay", "40", kKeyringPassword}).exit_code, 0);
    ASSERT_TRUE(press_keys(*prompt, {"Return"}));
    ASSERT_TRUE(eventually(20s, [] { return unlock_prompts().empty(); }));

    std::string why;
    const auto window = wait_for_app_window(app, why);
    ASSERT_TRUE(window.has_value()) << why;
    ASSERT_TRUE(press_start_listening(app, *window));
    ASSERT_TRUE(app.wait_for_out("[app] capture state: Running", 30s)) << logs_of(app);
    const auto since_start = [&began] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - began)
            .count();
    };
    long long first_request_ms = -1;
    while (first_request_ms < 0 && since_start() < 90'000) {
        ASSERT_TRUE(play_question(locked.road.dir));
        for (const auto until = std::chrono::steady_clock::now() + 7s;
             std::chrono::steady_clock::now() < until && first_request_ms < 0;) {
            read_a_while(app);
            const auto requests = locked.road.service.requests();
            if (!requests.empty()) {
                first_request_ms = since_start();
            }
        }
    }
    std::printf("[test] first request %lld ms after the program's start\n", first_request_ms);
    ASSERT_GE(first_request_ms, 0) << logs_of(app);
    EXPECT_LE(first_request_ms, 60'000) << logs_of(app);
    screenshot("desktop_keyring_locked_unlocked_request");
    for (const auto& request : locked.road.service.requests()) {
        ASSERT_EQ(request.headers.count("x-api-key"), 1u);
        EXPECT_EQ(request.headers.at("x-api-key"), kKey);
    }
    EXPECT_EQ(count_occurrences(app.out() + app.err(), "its unlock prompt is up"), 1u)
        << logs_of(app);
    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ((stopped.out + stopped.err).find(kKey), std::string::npos);
    EXPECT_EQ(locked.keyring_key(), locked.key_before);
}

}  // namespace
}  // namespace tsl::test
