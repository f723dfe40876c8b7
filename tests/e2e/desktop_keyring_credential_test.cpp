// A provider key saved through the page while a keyring of the test's own runs: the settings
// sheet is opened from the header's provider button, Anthropic is picked with the keyboard, a key
// typed and saved and the provider activated. No key file is written; after the program and the
// keyring daemon (with its bus) are restarted, the set-up reads the stored key again for the
// broker's start (a fake Anthropic service on 127.0.0.1 is its endpoint). Screenshots go to the
// artifacts folder. Then, with the keyring daemon stopped (SIGSTOP) at the program's start, the
// page is answered while the key is still being fetched, and a broker that needs the key starts
// with it once the daemon goes on.
#include "e2e/session_road.h"
#include "standins/fake_sse_server.h"
#include "support/page_start.h"
#include "support/private_keyring.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

constexpr const char* kKey = "sk-ant-keyring-7d2e";
constexpr const char* kServiceLine = "[app] credential key kept in the desktop's secret service";

/// The program's folders and environment beside a keyring of the test's own, with a fake
/// Anthropic service as the broker's endpoint.
struct KeyringRoad {
    TempDir dir;
    PrivateKeyring keyring;
    TestPki pki = make_test_pki(dir, "Desktop Keyring Test Authority");
    FakeSseServer service{pki, ScriptedReply{200, "text/event-stream", {}, 20ms}};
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

}  // namespace
}  // namespace tsl::test
