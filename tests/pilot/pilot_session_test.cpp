// The test-only build of the executable inside the test environment: a live session in its
// desktop window with the stored default preference ("automatic", meaning Nemotron) runs on our
// Nemotron runtime and hears the tiny Nemotron model's words; and the mic mode with each pilot
// candidate named in the environment. A screenshot of the live session goes to the artifacts.
#include "e2e/session_road.h"
#include "support/page_start.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

const std::string kTestDir = TSL_PILOT_TEST_DIR;
const std::string kVariant = fmt::format("{}/tessaline-client-native", kTestDir);

bool speak(const TempDir& dir) {
    return run_process({"espeak-ng", "-w", dir / "question.wav",
                        "hello, I am calling about my last invoice"})
               .exit_code == 0;
}

TEST(PilotSession, TheDefaultPreferenceListensThroughOurNemotronRuntime) {
    TempDir dir;
    ASSERT_TRUE(speak(dir));
    RunningProcess app({kVariant}, default_route_options(dir));
    ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);
    const auto window = find_tessaline_window(10s);
    ASSERT_TRUE(window.has_value());

    ASSERT_TRUE(press_start_listening(app, *window));
    ASSERT_TRUE(app.wait_for_out("[app] capture state: Running", 60s)) << logs_of(app);
    EXPECT_NE(app.out().find("[app] STT session ready: explicit local nemotron, language de"),
              std::string::npos)
        << logs_of(app);
    std::this_thread::sleep_for(2s);  // the null sink's monitor may be silent at first
    ASSERT_TRUE(play_question_until_heard(
        app, dir, "[webview] segment received: other \"nemotron hears the caller\"", 120s))
        << logs_of(app);
    std::this_thread::sleep_for(500ms);
    screenshot("pilot_session_nemotron");
    EXPECT_EQ(app.out().find("local STT startup failed"), std::string::npos) << logs_of(app);
    app.stop();
}

// Before the first session, by keyboard alone: from the consent dialog to the transcription
// section, another model chosen with an arrow key and applied; the choice is stored.
TEST(PilotSession, AModelIsChosenByKeyboardFromTheConsentDialog) {
    TempDir dir;
    RunningProcess app({kVariant}, default_route_options(dir));
    ASSERT_TRUE(app.wait_for_out(kPageStartedLine, kPageStartLimit)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] focus: audio-input-device\n", 20s)) << logs_of(app);
    const auto window = find_tessaline_window(10s);
    ASSERT_TRUE(window.has_value());
    std::this_thread::sleep_for(1s);
    for (const char* id : {"kb-open", "hotkey-chip", "stt-model-chip"}) {
        const auto moved = press_to_focus(app, *window, "shift+Tab", id);
        ASSERT_FALSE(moved) << *moved << "\n" << logs_of(app);
    }
    auto moved = press_to_focus(app, *window, "Return", "stt-settings-title");
    ASSERT_FALSE(moved) << *moved << "\n" << logs_of(app);
    // The section's first read moves the focus to the model shown as selected.
    static constexpr const char* kModelFocus = "[webview] focus: radio stt-model=";
    ASSERT_TRUE(wait_for_occurrences(app, kModelFocus, 1, 20s)) << logs_of(app);
    const std::string first = last_focus(app);
    ASSERT_TRUE(press_keys(*window, {"Down"}));
    ASSERT_TRUE(wait_for_occurrences(app, kModelFocus, 2, 5s)) << logs_of(app);
    const std::string chosen = last_focus(app);
    ASSERT_NE(chosen, first);
    const std::string model = chosen.substr(chosen.find('=') + 1);
    moved = press_to_focus(app, *window, "Tab", "stt-settings-apply");
    ASSERT_FALSE(moved) << *moved << "\n" << logs_of(app);
    ASSERT_TRUE(press_keys(*window, {"Return"}));
    ASSERT_TRUE(eventually(
        30s, [&] { return file_below_holds(dir / "config", fmt::format("\"{}\"", model)); }))
        << model << " was not stored\n"
        << logs_of(app);
    std::this_thread::sleep_for(500ms);
    screenshot("pilot_model_chosen_by_keyboard");
    moved = press_to_focus(app, *window, "Escape", "stt-model-chip");
    ASSERT_FALSE(moved) << *moved << "\n" << logs_of(app);
    app.stop();
}

TEST(PilotSession, MicModeHearsEachCandidatesModel) {
    struct Candidate {
        const char* name;
        const char* runtime;
        const char* model;
        const char* words;
    };
    const Candidate candidates[] = {
        {"nemotron", "nemo/nemo_speech_asr_c.dll",
         "models/nemotron-3.5-asr-streaming-0.6b.q8_0.gguf", "nemotron hears the caller"},
        {"parakeet", "nemo/nemo_speech_asr_c.dll", "models/parakeet-tdt-0.6b-v3.q8_0.gguf",
         "parakeet hears the caller"},
        {"qwen", "qwen/audiocpp.dll", "models/qwen3-asr-0.6b-q8_0.gguf", "qwen hears the caller"},
    };
    TempDir dir;
    ASSERT_TRUE(speak(dir));
    for (const auto& candidate : candidates) {
        auto options = default_route_options(dir);
        options.working_dir = dir.path();
        options.env["TESSALINE_STT_CANDIDATE"] = candidate.name;
        options.env["TESSALINE_STT_RUNTIME_PATH"] =
            fmt::format("{}/stt/{}", kTestDir, candidate.runtime);
        options.env["TESSALINE_STT_MODEL_PATH"] =
            fmt::format("{}/stt/{}", kTestDir, candidate.model);
        RunningProcess mic({kVariant, "mic", "3"}, options);
        ASSERT_TRUE(mic.wait_for_out(">>> speak now <<<", 20s)) << logs_of(mic);
        EXPECT_EQ(run_process({"paplay", "-d", "tsl_headset", dir / "question.wav"}).exit_code, 0);
        const auto result = mic.wait(60s);
        EXPECT_EQ(result.exit_code, 0) << candidate.name << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find("--- transcript"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(candidate.words), std::string::npos) << candidate.name << "\n"
                                                                       << result.out << result.err;
    }
}

}  // namespace
}  // namespace tsl::test
