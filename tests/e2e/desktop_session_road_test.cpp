// The whole road in the real desktop window, inside the test environment: the stand-in broker
// started by the application, the whisper candidate on a tiny model, the private PulseAudio
// server. After the consent is given with the keyboard, the spoken question played into the
// speakers becomes a final "Them" line and a streamed mock suggestion on the page; Stop then
// wipes the session and the consent dialog comes back. Screenshots of each stage go to the
// artifacts folder.
#include "e2e/session_road.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

TEST(DesktopSessionRoad, ConsentSpeechSuggestionStopInTheRealWindow) {
    TempDir dir;
    std::string why;
    auto road = start_on_road(dir, why, {.first_dialog_painted = true});
    ASSERT_TRUE(road.has_value()) << why;
    RunningProcess& app = *road->app;
    const std::string& window = road->window;
    screenshot("desktop_session_consent");

    ASSERT_TRUE(go_live(*road, why)) << why;
    ASSERT_TRUE(app.wait_for_out("[webview] capture state: listening (event)", 10s))
        << logs_of(app);
    ASSERT_TRUE(app.wait_for_err("[broker] session started (tenant native, playbook support", 5s))
        << logs_of(app);

    // The null sink's monitor may deliver nothing for a moment after a reader attaches.
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(play_question(dir));
    ASSERT_TRUE(app.wait_for_out("[app] Other transcript: how do i reset my password", 30s))
        << logs_of(app);
    ASSERT_TRUE(
        app.wait_for_out("[webview] segment received: other \"how do i reset my password\"", 5s))
        << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] suggestion rendered: [answer] ", 15s)) << logs_of(app);
    // The page painted the streamed answer and reported it to the broker as a success.
    ASSERT_TRUE(app.wait_for_err(" success: dispatch to first frame ", 10s)) << logs_of(app);
    std::this_thread::sleep_for(500ms);
    screenshot("desktop_session_live");
    EXPECT_EQ(app.out().find("segment ignored"), std::string::npos) << logs_of(app);

    ASSERT_TRUE(click_stop(window));
    ASSERT_TRUE(app.wait_for_out("[webview] stop requested from button", 10s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[app] session ended — a new session needs consent again", 15s))
        << logs_of(app);
    ASSERT_TRUE(app.wait_for_out(
        "[webview] session ended: buffer wiped, broker socket closed, consent needed again", 10s))
        << logs_of(app);
    std::this_thread::sleep_for(500ms);
    screenshot("desktop_session_after_stop");

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ(stopped.out.find("session start failed"), std::string::npos) << stopped.out;
    EXPECT_EQ(stopped.out.find("broker lost"), std::string::npos) << stopped.out;
    // The folders the first start made for the program's data are the user's alone.
    for (const char* folder :
         {"data", "data/app.tessaline.desktop", "data/app.tessaline.desktop/webview",
          "cache/app.tessaline.desktop"}) {
        EXPECT_EQ(std::filesystem::status(std::filesystem::path(dir.path()) / folder).permissions(),
                  std::filesystem::perms::owner_all)
            << folder;
    }
}

}  // namespace
}  // namespace tsl::test
