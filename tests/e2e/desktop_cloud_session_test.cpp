// A listening session with cloud transcription in the real desktop window, inside the test
// environment: a cloud key is configured, so after the consent the page asks where to
// transcribe; the cloud is chosen with the keyboard, and the question played into the speakers
// reaches a fake realtime service on 127.0.0.1 over TLS (its authority handed over through
// SSL_CERT_FILE), whose transcript becomes the "Them" line. Screenshots of the choice and the
// live session go to the artifacts folder. A service that refuses the connection is reported on
// the page's status line while the session goes on, and the next session is asked afresh.
#include "e2e/session_road.h"
#include "stt_cloud/fake_realtime_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCloudTranscript = "the cloud heard: how do I reset my password";
constexpr const char* kKey = "sk-desktop-cloud-key";

// A loopback port nothing listens on: bound once to learn a free number, then closed.
int closed_loopback_port() {
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(socket_fd);
    return port;
}

ProcessOptions cloud_options(const TempDir& dir, const std::string& url) {
    ProcessOptions options = road_options(dir);
    // No explicit candidate: a consented cloud configuration decides the engines.
    options.env["TESSALINE_STT_CANDIDATE"] = std::nullopt;
    options.env["TESSALINE_STT_MODEL_PATH"] = std::nullopt;
    options.env["TESSALINE_CLOUD_STT_CONSENT"] = std::nullopt;
    options.env["TESSALINE_CLOUD_STT_API_KEY"] = kKey;
    options.env["TESSALINE_CLOUD_STT_URL"] = url;
    options.env["TESSALINE_CLOUD_STT_MODEL"] = std::nullopt;
    return options;
}

TEST(DesktopCloudSession, TheThemLineComesFromTheCloudServiceTheUserChose) {
    TempDir dir;
    std::string why;
    ASSERT_TRUE(prepare_road(dir, why)) << why;
    const TestPki pki = make_test_pki(dir, "Desktop Cloud Test Authority");
    RealtimeScript script;
    script.greeting = {R"({"type":"session.created","session":{}})"};
    script.events = {delta_event("the cloud "), completed_event(kCloudTranscript)};
    FakeRealtimeServer service(&pki, script);

    ProcessOptions options = cloud_options(dir, service.url());
    options.env["SSL_CERT_FILE"] = pki.ca_file;
    RunningProcess app({app_executable()}, options);
    const auto window = wait_for_app_window(app, why);
    ASSERT_TRUE(window.has_value()) << why;

    ASSERT_TRUE(press_start_listening(app, *window));
    std::this_thread::sleep_for(1s);  // the transcription-place dialog paints
    screenshot("desktop_cloud_choice");
    ASSERT_TRUE(choose_cloud_transcription(app, *window));
    ASSERT_TRUE(
        app.wait_for_out("[webview] cloud STT choice: CLOUD (full audio leaves the device)", 10s))
        << logs_of(app);
    const std::string active = fmt::format(
        "[stt] CLOUD STT ACTIVE — audio for this session is sent to {} (model "
        "'gpt-realtime-whisper'). This is the opt-in, consented path; on-device whisper.cpp is "
        "the default.",
        service.url());
    ASSERT_TRUE(wait_for_occurrences(app, active, 2, 30s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[app] capture state: Running", 30s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] status: live", 10s)) << logs_of(app);

    // The null sink's monitor may deliver nothing for a moment after a reader attaches.
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(play_question(dir));
    ASSERT_TRUE(app.wait_for_out(fmt::format("[app] Other transcript: {}", kCloudTranscript), 30s))
        << logs_of(app);
    ASSERT_TRUE(app.wait_for_out(
        fmt::format("[webview] segment received: other \"{}\"", kCloudTranscript), 5s))
        << logs_of(app);
    // The line goes on to the suggestion road like any other; once its suggestion is painted
    // the page shows both.
    ASSERT_TRUE(app.wait_for_out("[webview] suggestion rendered: ", 15s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] privacy line: cloud transcription", 5s))
        << logs_of(app);
    std::this_thread::sleep_for(1s);
    screenshot("desktop_cloud_session_live");

    EXPECT_EQ(end_session_and_program(app, *window, kKey), std::nullopt);

    // The service heard the loopback utterance: the key only in the header, then the audio.
    const auto exchanges = service.exchanges();
    ASSERT_FALSE(exchanges.empty());
    for (const auto& exchange : exchanges) {
        EXPECT_EQ(exchange.headers.at("authorization"), fmt::format("Bearer {}", kKey));
        EXPECT_EQ(exchange.target, "/v1/realtime?model=gpt-realtime-whisper");
        ASSERT_GE(exchange.messages.size(), 3u);
        EXPECT_NE(exchange.messages[1].find("input_audio_buffer.append"), std::string::npos);
    }
}

TEST(DesktopCloudSession, ARefusedConnectionIsShownAndTheNextSessionIsAskedOnDevice) {
    TempDir dir;
    std::string why;
    ASSERT_TRUE(prepare_road(dir, why)) << why;
    const int port = closed_loopback_port();
    ASSERT_NE(port, 0);
    RunningProcess app({app_executable()},
                       cloud_options(dir, fmt::format("ws://127.0.0.1:{}/v1/realtime", port)));
    const auto window = wait_for_app_window(app, why);
    ASSERT_TRUE(window.has_value()) << why;

    ASSERT_TRUE(press_start_listening(app, *window));
    ASSERT_TRUE(choose_cloud_transcription(app, *window));
    ASSERT_TRUE(app.wait_for_out("[app] capture state: Running", 30s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] privacy line: cloud transcription", 10s))
        << logs_of(app);
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(play_question(dir));
    ASSERT_TRUE(app.wait_for_err("[app] cloud transcription failed: ", 30s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] cloud transcription failed: ", 10s)) << logs_of(app);
    // The session goes on: it is neither lost nor degraded.
    for (const char* state : {"DeviceLost", "DeviceDegraded", "Stopped"}) {
        EXPECT_EQ(app.out().find(fmt::format("[app] capture state: {}", state)), std::string::npos)
            << logs_of(app);
    }
    std::this_thread::sleep_for(1s);
    screenshot("desktop_cloud_failure_line");

    ASSERT_TRUE(click_stop(*window));
    ASSERT_TRUE(app.wait_for_out("[webview] session ended: buffer wiped", 15s)) << logs_of(app);
    // The next session's choice starts on-device: Continue as it stands keeps the audio here.
    ASSERT_TRUE(press_start_listening(app, *window));
    ASSERT_TRUE(wait_for_occurrences(
        app, "[webview] transcription-place dialog ready: focus on radio stt-target=on-device", 2,
        30s))
        << logs_of(app);
    std::this_thread::sleep_for(1s);
    screenshot("desktop_cloud_choice_second_session");
    ASSERT_TRUE(keep_on_device_transcription(app, *window));
    ASSERT_TRUE(app.wait_for_out("[webview] cloud STT choice: on-device", 10s)) << logs_of(app);
    EXPECT_EQ(count_occurrences(app.out(), "[webview] cloud STT choice: CLOUD"), 1u);

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ((stopped.out + stopped.err).find(kKey), std::string::npos);
}

}  // namespace
}  // namespace tsl::test
