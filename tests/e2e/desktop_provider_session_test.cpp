// A provider hand-off in the real desktop window, inside the test environment: a session is
// started and paused from the header; the provider section of the settings sheet is
// opened from the header's provider button, and with the keyboard the user picks Anthropic, types
// a key (with blanks around it), saves it, confirms the disclosure and activates it while paused.
// After resuming, the question played into the speakers becomes a suggestion streamed by the
// broker's Anthropic provider from a fake HTTPS/SSE service on 127.0.0.1 (its authority handed
// over through SSL_CERT_FILE), which received the trimmed key. Screenshots of the sheet and the
// live session go to the artifacts folder.
#include "e2e/session_road.h"
#include "standins/fake_sse_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "sk-ant-e2e-4f1c9a";
constexpr const char* kAnswer = "Open Settings, then Security, then Reset.";

/// Focuses the window and sends the keys (xdotool key names), a pause between them.
bool keys(const std::string& window, std::initializer_list<std::string> names) {
    if (run_process({"xdotool", "windowactivate", "--sync", window}).exit_code != 0) {
        return false;
    }
    std::vector<std::string> command{"xdotool", "key", "--delay", "150"};
    command.insert(command.end(), names.begin(), names.end());
    return run_process(command).exit_code == 0;
}

TEST(DesktopProviderSession, APausedSwitchToAnthropicStreamsTheNextSuggestion) {
    TempDir dir;
    std::string why;
    ASSERT_TRUE(prepare_road(dir, why)) << why;
    const TestPki pki = make_test_pki(dir, "Desktop Provider Test Authority");
    FakeSseServer service(
        pki, ScriptedReply{200, "text/event-stream",
                           anthropic_stream({"Open Settings, ", "then Security, ", "then Reset."}),
                           20ms});

    const std::filesystem::path config = std::filesystem::path(dir.path()) / "config";
    ProcessOptions options = road_options(dir);
    options.env["XDG_CONFIG_HOME"] = config.string();
    options.env["TESSALINE_BROKER_URL"] = std::nullopt;
    options.env["TESSALINE_BROKER_ANTHROPIC_URL"] =
        fmt::format("https://127.0.0.1:{}", service.port());
    options.env["SSL_CERT_FILE"] = pki.ca_file;
    RunningProcess app({app_executable()}, options);
    const auto window = wait_for_app_window(app, why);
    ASSERT_TRUE(window.has_value()) << why;

    ASSERT_TRUE(press_start_listening(app, *window));
    ASSERT_TRUE(app.wait_for_out("[app] capture state: Running", 30s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] status: live · Offline Mock", 10s)) << logs_of(app);

    // Pause, then open the sheet from the header's provider button and save and activate the
    // key (with blanks around it) while paused.
    ASSERT_TRUE(click_pause_toggle(*window));
    ASSERT_TRUE(app.wait_for_out("[app] capture state: Paused", 10s)) << logs_of(app);
    const auto secrets = config / "app.tessaline.desktop" / "provider-secrets.json";
    ASSERT_EQ(save_and_activate_anthropic_key(app, *window, fmt::format("  {} ", kKey), secrets,
                                              "desktop_provider"),
              std::nullopt);
    ASSERT_TRUE(app.wait_for_out(
        "[webview] provider activated: anthropic (paused hand-off acknowledged)", 5s))
        << logs_of(app);
    ASSERT_TRUE(wait_for_occurrences(app, "[app] broker ready at", 2, 5s)) << logs_of(app);
    screenshot("desktop_provider_applied");

    ASSERT_TRUE(keys(*window, {"Escape"}));
    ASSERT_TRUE(click_pause_toggle(*window));
    ASSERT_TRUE(wait_for_occurrences(app, "[app] capture state: Running", 2, 10s)) << logs_of(app);
    // The null sink's monitor may deliver nothing for a moment after a reader attaches.
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(play_question(dir));
    ASSERT_TRUE(
        app.wait_for_out(fmt::format("[webview] suggestion rendered: [answer] {}", kAnswer), 40s))
        << logs_of(app);
    std::this_thread::sleep_for(1s);
    screenshot("desktop_provider_session_live");

    EXPECT_EQ(end_session_and_program(app, *window, kKey), std::nullopt);

    // The service got the key without the blanks typed around it, only in its header.
    const auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request.target, "/v1/messages");
        EXPECT_EQ(request.headers.at("x-api-key"), kKey);
        EXPECT_NE(request.body.find("claude-haiku-4-5-20251001"), std::string::npos);
    }
}

}  // namespace
}  // namespace tsl::test
