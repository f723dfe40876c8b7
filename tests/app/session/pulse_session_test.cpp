// One real listening session inside the test environment (private PulseAudio server, null sink
// "tsl_speakers" whose monitor is the loopback source): the whisper candidate on a tiny model,
// speech played into the speakers, its final transcript for "other", then pause, resume and stop
// with the capture states published in order.
#include "app/session/device_session_runtime.h"
#include "app/session/session_test_host.h"
#include "support/process.h"
#include "support/tiny_whisper_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tsl::test {
namespace {

// Keeps the order of publication and drops the `failure` part, so a whole session can be compared
// with a plain list of names.
std::vector<std::string> capture_states(CommandTestHost& host) {
    std::vector<std::string> states;
    for (const auto& payload : host.host().payloads_of("capture-state")) {
        states.push_back(nlohmann::json::parse(payload).at("state").get<std::string>());
    }
    return states;
}

// Returns the first final segment of the speaker, or nullopt while there is none, so it can be
// polled. Partial segments are skipped.
std::optional<nlohmann::json> final_segment_of(CommandTestHost& host, std::string_view speaker) {
    for (const auto& payload : host.host().payloads_of("transcript-segment")) {
        auto segment = nlohmann::json::parse(payload);
        if (segment.at("speaker") == speaker && segment.at("isFinal") == true) {
            return segment;
        }
    }
    return std::nullopt;
}

TEST(PulseSession, SpeechOnTheSpeakersBecomesAnOtherSegmentThenPauseResumeStop) {
    // Clears the session variables of the surrounding environment before the test sets its own
    // below; the other order could remove those again. The vector keeps the guards alive to the
    // end of the test.
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    for (const char* name : kSessionVariables) {
        cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    TempDir dir;
    ASSERT_TRUE(
        write_tiny_whisper_model(dir / "tiny.bin", tiny_model_saying("hello from the other side")));
    // The spoken sentence is longer than the model's text on purpose or not, the expected
    // transcript is what the tiny model is built to say, without "of the call". The test covers
    // the path of the sound, not the accuracy of recognition.
    const auto spoken = run_process(
        {"espeak-ng", "-w", dir / "speech.wav", "hello from the other side of the call"});
    ASSERT_EQ(spoken.exit_code, 0) << spoken.err;
    ScopedEnv candidate("TESSALINE_STT_CANDIDATE", "whisper");
    ScopedEnv model("TESSALINE_STT_MODEL_PATH", dir / "tiny.bin");
    ScopedEnv threads("TESSALINE_STT_THREADS", "1");
    ScopedEnv language("TESSALINE_STT_LANGUAGE", "en");

    CommandTestHost host;
    // Registers the real device runtime in place of the fake one used by the other session tests,
    // before the first command needs it.
    app::manage_device_session_runtime(host.host().states());
    auto& state = host.state<app::AppState>();

    const auto started = host.call("start_capture");
    ASSERT_TRUE(started.ok) << started.body;
    ASSERT_TRUE(wait_until([&] { return !capture_states(host).empty(); }));
    ASSERT_EQ(capture_states(host), std::vector<std::string>{"running"});
    EXPECT_EQ(host.host().payloads_of("audio-device-selection").size(), 2u);

    // The null sink's monitor may deliver nothing for a moment after a reader attaches.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto played = run_process({"paplay", "-d", "tsl_speakers", dir / "speech.wav"});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    // Recognition runs on other threads, so the result is awaited with a generous limit. Both logs
    // are printed if it does not come.
    ASSERT_TRUE(wait_until([&] { return final_segment_of(host, "other").has_value(); },
                           std::chrono::seconds(20)))
        << host.log().out() << host.log().err();
    // The wait above has already seen such a segment, so the optional holds a value.
    const auto segment = *final_segment_of(host, "other");
    EXPECT_EQ(segment.at("text"), "hello from the other side");
    EXPECT_LT(segment.at("tStartMs").get<std::uint64_t>(),
              segment.at("tEndMs").get<std::uint64_t>());
    EXPECT_GT(segment.at("timing").at("segmentToken").get<std::uint64_t>(), 0u);

    ASSERT_TRUE(host.call("pause_capture").ok);
    ASSERT_TRUE(host.call("resume_capture").ok);
    ASSERT_TRUE(host.call("stop_capture").ok);
    // stop_capture only asks the loop to end, so the thread and the fourth state are awaited
    // before anything is compared. Waiting for at least 4 lets an unexpected extra state fail the
    // exact comparison below instead of the wait.
    ASSERT_TRUE(wait_until([&] { return !state.capture_thread_running->load(); }));
    ASSERT_TRUE(wait_until([&] { return capture_states(host).size() >= 4; }));
    EXPECT_EQ(capture_states(host),
              (std::vector<std::string>{"running", "paused", "running", "stopped"}));
    EXPECT_FALSE(state.session_active->load());
    const std::string out = host.log().out();
    EXPECT_NE(out.find("[app] capture started — waiting for frames"), std::string::npos);
    EXPECT_NE(out.find("[app] session ended — a new session needs consent again"),
              std::string::npos);
}

}  // namespace
}  // namespace tsl::test
