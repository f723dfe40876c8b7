// The consent dialog's audio form in the real desktop window, inside the test environment: the
// microphone list holds the private PulseAudio server's devices, and the three-second microphone
// check moves the level meter while a tone plays into the "Headset" sink, whose monitor is the
// "Microphone" source. Screenshots of the form before and during the check go to the artifacts
// folder.
#include "e2e/session_road.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

TEST(DesktopAudioForm, ListsThePulseAudioDevicesAndTheCheckMovesTheMeter) {
    TempDir dir;
    const ProcessResult tone =
        run_process({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", dir / "tone.wav", "synth",
                     "8", "sine", "440", "vol", "0.5"});
    ASSERT_EQ(tone.exit_code, 0) << tone.err;
    RunningProcess app({app_executable()}, road_options(dir));
    std::string why;
    const auto window = wait_for_app_window(app, why);
    ASSERT_TRUE(window.has_value()) << why;
    ASSERT_TRUE(app.wait_for_out("[webview] audio devices listed: ", 20s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("\n", 1s));
    const std::string out = app.out();
    const std::string listed = out.substr(out.find("audio devices listed: "));
    const std::string line = listed.substr(0, listed.find('\n'));
    for (const char* device :
         {"Microphone (input, default)", "Speakers (output, default)", "Headset (output)"}) {
        EXPECT_NE(line.find(device), std::string::npos) << device << " missing from: " << line;
    }
    std::this_thread::sleep_for(1s);  // the dialog paints the lists
    screenshot("desktop_audio_form_devices");

    // The tone plays into the microphone for the whole check; the monitor may deliver nothing
    // for a moment after a reader attaches, so it starts first.
    RunningProcess player({"paplay", "-d", "tsl_headset", dir / "tone.wav"});
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(press_in_consent_dialog(app, *window, "microphone-check")) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[app] capture state: CheckingMicrophone", 10s)) << logs_of(app);
    std::this_thread::sleep_for(1500ms);
    screenshot("desktop_audio_form_check_running");
    ASSERT_TRUE(app.wait_for_out("[webview] microphone check complete: meter peaked at ", 15s))
        << logs_of(app);
    static const std::regex pattern(R"(microphone check complete: meter peaked at ([0-9.]+))");
    const std::string after_check = app.out();
    std::smatch meter;
    ASSERT_TRUE(std::regex_search(after_check, meter, pattern)) << logs_of(app);
    // A 440 Hz tone at half scale reads about -9 dBFS, the top of the meter; anything clearly
    // above silence shows the levels reached the page's meter.
    EXPECT_GT(std::stod(meter[1].str()), 0.5) << logs_of(app);
    std::this_thread::sleep_for(300ms);
    screenshot("desktop_audio_form_check_done");
    player.stop();

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ(stopped.out.find("check_microphone_level failed"), std::string::npos) << stopped.out;
}

}  // namespace
}  // namespace tsl::test
