// A provider key saved through the page while a keyring of the test's own runs: the settings
// sheet is opened from the header's provider button, Anthropic is picked with the keyboard, a key
// typed and saved and the provider activated. No key file is written; after the program and the
// keyring daemon (with its bus) are restarted, the set-up reads the stored key again for the
// broker's start (a fake Anthropic service on 127.0.0.1 is its endpoint). Screenshots go to the
// artifacts folder.
#include "e2e/session_road.h"
#include "standins/fake_sse_server.h"
#include "support/page_start.h"
#include "support/private_keyring.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "sk-ant-keyring-7d2e";
constexpr const char* kServiceLine = "[app] credential key kept in the desktop's secret service";

TEST(DesktopKeyringCredential, AKeySavedThroughThePageReadsBackAfterTheProgramAndTheDaemonRestart) {
    TempDir dir;
    std::string why;
    ASSERT_TRUE(prepare_road(dir, why)) << why;
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.start(why)) << why;
    const TestPki pki = make_test_pki(dir, "Desktop Keyring Test Authority");
    FakeSseServer service(pki, ScriptedReply{200, "text/event-stream", {}, 20ms});

    const std::filesystem::path config = std::filesystem::path(dir.path()) / "config";
    const std::filesystem::path key_file =
        std::filesystem::path(dir.path()) / "data/app.tessaline.desktop/secret-store.key";
    ProcessOptions options = road_options(dir);
    options.env["XDG_CONFIG_HOME"] = config.string();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = keyring.bus_address();
    options.env["TESSALINE_BROKER_URL"] = std::nullopt;
    options.env["TESSALINE_BROKER_ANTHROPIC_URL"] =
        fmt::format("https://127.0.0.1:{}", service.port());
    options.env["SSL_CERT_FILE"] = pki.ca_file;
    {
        RunningProcess app({app_executable()}, options);
        ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);
        ASSERT_NE(app.out().find(kServiceLine), std::string::npos) << logs_of(app);
        const auto window = find_tessaline_window(10s);
        ASSERT_TRUE(window.has_value());

        const auto secrets = config / "app.tessaline.desktop" / "provider-secrets.json";
        ASSERT_EQ(save_and_activate_anthropic_key(app, *window, kKey, secrets, "desktop_keyring"),
                  std::nullopt);
        ASSERT_TRUE(wait_for_occurrences(app, "[app] broker ready at", 2, 30s)) << logs_of(app);
        screenshot("desktop_keyring_provider_applied");

        EXPECT_FALSE(std::filesystem::exists(key_file));
        const ProcessResult stopped = app.stop();
        EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
        EXPECT_EQ((stopped.out + stopped.err).find(kKey), std::string::npos);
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

}  // namespace
}  // namespace tsl::test
