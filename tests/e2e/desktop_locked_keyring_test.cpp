// The login keyring locked after a restart of its daemon without the password (as an auto-login
// leaves it), a key for Anthropic saved in it while it was unlocked and Anthropic active, with the
// keyring's own unlock prompt (gcr-prompter) on the test display: a prompt left alone and then
// declined is the only one the program raises on its own, the daemon keeps running and the key it
// holds is never replaced; the password typed into it gives the broker the stored key. Each run
// reads the key back once the keyring is unlocked again. Screenshots go to the artifacts folder.
#include "e2e/keyring_road.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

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

/// Types the keyring's password into the prompt `prompt` and answers it.
bool unlock_in(const std::string& prompt) {
    return run_process({"xdotool", "windowactivate", "--sync", prompt}).exit_code == 0 &&
           run_process({"xdotool", "type", "--delay", "40", kKeyringPassword}).exit_code == 0 &&
           press_keys(prompt, {"Return"});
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
TEST(DesktopLockedKeyring, ALockedKeyringsPromptLeftAloneThenDeclinedIsRaisedOnce) {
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
TEST(DesktopLockedKeyring, ALockedKeyringUnlockedInItsPromptGivesTheBrokerTheKey) {
    LockedKeyringRoad locked;
    locked.lock_after_a_saved_key("desktop_keyring_locked_unlocked");
    if (HasFatalFailure()) {
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    RunningProcess app({app_executable()}, locked.options());
    const auto prompt = wait_for_unlock_prompt(app, 60s);
    ASSERT_TRUE(prompt.has_value()) << logs_of(app);
    ASSERT_TRUE(unlock_in(*prompt));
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

// The program ended while its prompt is up (its call still waiting for the answer on a thread of
// its own): it ends as usual, the prompt is not dismissed, and the keyring daemon keeps running
// for the desktop's other programs.
TEST(DesktopLockedKeyring, EndingTheProgramWhileItsPromptIsUpLeavesTheDaemonRunning) {
    LockedKeyringRoad locked;
    locked.lock_after_a_saved_key("desktop_keyring_locked_ended");
    if (HasFatalFailure()) {
        return;
    }
    RunningProcess app({app_executable()}, locked.options());
    const auto prompt = wait_for_unlock_prompt(app, 60s);
    ASSERT_TRUE(prompt.has_value()) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);
    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
    EXPECT_EQ((stopped.out + stopped.err).find("CRITICAL"), std::string::npos)
        << stopped.out << stopped.err;
    // The prompt is the daemon's: it stays for the user to answer, and the daemon runs on.
    EXPECT_EQ(unlock_prompts(), std::vector<std::string>{*prompt});
    EXPECT_TRUE(locked.road.keyring.daemon_answers());
    locked.check_the_credential_reads_back();
}

// The program's prompt declined, the keyring unlocked elsewhere (another program's prompt): the
// service's word of the change brings the key at once, long before the retry interval (two
// minutes here), and the broker is started again with the saved key.
TEST(DesktopLockedKeyring, AKeyringUnlockedElsewhereGivesTheBrokerTheKeyAtOnce) {
    LockedKeyringRoad locked;
    locked.lock_after_a_saved_key("desktop_keyring_locked_elsewhere");
    if (HasFatalFailure()) {
        return;
    }
    ProcessOptions options = locked.options();
    options.env["TESSALINE_TEST_KEY_RETRY_MS"] = "120000";
    RunningProcess app({app_executable()}, options);
    const auto ours = wait_for_unlock_prompt(app, 60s);
    ASSERT_TRUE(ours.has_value()) << logs_of(app);
    ASSERT_TRUE(press_keys(*ours, {"Escape"}));
    ASSERT_TRUE(eventually(10s, [] { return unlock_prompts().empty(); }));
    ASSERT_TRUE(app.wait_for_out("[app] broker ready at", 60s)) << logs_of(app);

    // Another program (here secret-tool, reading the same item) gets the keyring's prompt.
    RunningProcess other({"secret-tool", "lookup", "application", "app.tessaline.desktop",
                          "purpose", "credential-store-key"},
                         locked.road.keyring.options());
    const auto theirs = wait_for_unlock_prompt(app, 30s);
    ASSERT_TRUE(theirs.has_value()) << logs_of(app);
    const auto unlocked = std::chrono::steady_clock::now();
    ASSERT_TRUE(unlock_in(*theirs));
    ASSERT_TRUE(app.wait_for_out(
        "[app] the credential key is here; starting the broker again with the stored credential",
        30s))
        << logs_of(app);
    const auto after = std::chrono::steady_clock::now() - unlocked;
    std::printf("[test] key here %lld ms after the keyring was unlocked elsewhere\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(after).count()));
    EXPECT_LT(after, 60s);
    // The broker started again with the key is ready.
    EXPECT_TRUE(wait_for_occurrences(app, "[app] broker ready at", 2, 30s)) << logs_of(app);
    EXPECT_TRUE(locked.road.keyring.daemon_answers());
    other.stop();
    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
    EXPECT_EQ((stopped.out + stopped.err).find(kKey), std::string::npos);
}

}  // namespace
}  // namespace tsl::test
