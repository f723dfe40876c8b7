#pragma once
// The road of the keyring window tests: the program's folders and environment beside a session
// bus and keyring of the test's own, with a fake Anthropic service as the broker's endpoint, and
// a run that saves a key for Anthropic through the page. Header only: each test program has its
// own copy.
#include "e2e/session_road.h"
#include "standins/fake_sse_server.h"
#include "support/page_start.h"
#include "support/private_keyring.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace tsl::test {

inline constexpr const char* kKey = "sk-ant-keyring-7d2e";
inline constexpr const char* kServiceLine =
    "[app] credential key kept in the desktop's secret service";

/// The program's folders and environment beside a keyring of the test's own, with a fake
/// Anthropic service as the broker's endpoint.
struct KeyringRoad {
    TempDir dir;
    PrivateKeyring keyring;
    TestPki pki = make_test_pki(dir, "Desktop Keyring Test Authority");
    FakeSseServer service{pki, ScriptedReply{200, "text/event-stream",
                                             anthropic_stream({"Open Settings, then Reset."}),
                                             std::chrono::milliseconds(20)}};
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
        const auto window = find_tessaline_window(std::chrono::seconds(10));
        ASSERT_TRUE(window.has_value());

        const auto secrets = config / "app.tessaline.desktop" / "provider-secrets.json";
        ASSERT_EQ(save_and_activate_anthropic_key(app, *window, kKey, secrets, shots),
                  std::nullopt);
        ASSERT_TRUE(wait_for_occurrences(app, "[app] broker ready at", 2, std::chrono::seconds(30)))
            << logs_of(app);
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

}  // namespace tsl::test
