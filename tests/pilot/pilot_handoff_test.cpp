// A real paused model hand-off inside the test environment (private PulseAudio, null sink
// "tsl_speakers" whose monitor is the loopback source), over the pilot test folder's runtimes and
// tiny models: a session on the stored default (Nemotron) is paused, changed to Qwen, resumed,
// and the call audio is heard by the Qwen model.
#include "app/session/device_session_runtime.h"
#include "app/session/session_test_host.h"
#include "app/settings/settings_file.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

// The list is rebuilt from every recorded payload on each call, so callers can poll its size and
// also compare the whole sequence. It is empty until the first state has been sent.
std::vector<std::string> capture_states(CommandTestHost& host) {
    std::vector<std::string> states;
    for (const auto& payload : host.host().payloads_of("capture-state")) {
        states.push_back(nlohmann::json::parse(payload).at("state").get<std::string>());
    }
    return states;
}

// The text must equal the words exactly, and only the "other" speaker counts. False means not
// heard so far, so a positive check has to poll.
bool heard(CommandTestHost& host, std::string_view words) {
    for (const auto& payload : host.host().payloads_of("transcript-segment")) {
        const auto segment = nlohmann::json::parse(payload);
        if (segment.at("speaker") == "other" && segment.at("text") == words) {
            return true;
        }
    }
    return false;
}

TEST(PilotHandoff, APausedNemotronSessionChangedToQwenHearsTheCallerThroughQwen) {
    // The vector keeps the guards alive until the test ends; a guard local to the loop body would
    // go out of scope with its iteration.
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    for (const char* name : kSessionVariables) {
        cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    // Set after the loop so that this value stands whether or not the list names the variable.
    ScopedEnv threads("TESSALINE_STT_THREADS", "1");
    TempDir dir;
    const auto spoken = run_process(
        {"espeak-ng", "-w", dir / "question.wav", "hello, I am calling about my last invoice"});
    ASSERT_EQ(spoken.exit_code, 0) << spoken.err;

    CommandTestHost host;
    app::manage_device_session_runtime(host.host().states());
    auto& state = host.state<app::AppState>();
    // This comes before the first command so that the saved choice lands in the temporary folder,
    // where it is read back below. The lock is a temporary and is released at the end of the
    // statement.
    host.state<app::AudioSettingsState>().settings.lock()->settings_path =
        app::settings_path_in(dir.path());
    // A lambda, because the logs must be read when an assertion fails, not here.
    const auto logs = [&] { return host.log().out() + host.log().err(); };

    const auto started = host.call("start_capture");
    ASSERT_TRUE(started.ok) << started.body << logs();
    ASSERT_TRUE(wait_until([&] { return !capture_states(host).empty(); }, 30s)) << logs();
    EXPECT_NE(host.log().out().find("[app] STT session ready: explicit local nemotron"),
              std::string::npos)
        << logs();
    ASSERT_TRUE(host.call("pause_capture").ok);

    const auto changed = host.call("save_stt_preferences", R"({"preferences":{"model":"qwen"}})");
    ASSERT_TRUE(changed.ok) << changed.body << logs();
    const auto payload = nlohmann::json::parse(changed.body);
    EXPECT_EQ(payload.at("requested"), "qwen");
    EXPECT_EQ(payload.at("active"), "qwen");
    EXPECT_EQ(payload.at("effective"), "qwen");
    EXPECT_EQ(app::load_settings(app::settings_path_in(dir.path())).records.transcription.model,
              app::SttPreference::Qwen);
    // An earlier look could find a shorter list, so the third state is awaited before the exact
    // comparison. No "running" or "stopped" may stand between or after the two pauses.
    ASSERT_TRUE(wait_until([&] { return capture_states(host).size() >= 3; }));
    EXPECT_EQ(capture_states(host), (std::vector<std::string>{"running", "paused", "paused"}));
    EXPECT_TRUE(state.session_active->load());
    const std::string out = host.log().out();
    EXPECT_NE(out.find("[app] paused model hand-off: retiring pipeline stopped; session preserved"),
              std::string::npos)
        << logs();
    EXPECT_NE(out.find("[app] STT session ready: explicit local qwen"), std::string::npos)
        << logs();
    EXPECT_NE(out.find("[stt] requested Qwen; effective Qwen; selection saved"), std::string::npos)
        << logs();
    // Here the line must be absent: the model changes within the same session.
    EXPECT_EQ(out.find("[app] session ended"), std::string::npos) << logs();

    ASSERT_TRUE(host.call("resume_capture").ok);
    std::this_thread::sleep_for(2s);  // the null sink's monitor may be silent at first
    const auto played = run_process({"paplay", "-d", "tsl_speakers", dir / "question.wav"});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_TRUE(wait_until([&] { return heard(host, "qwen hears the caller"); }, 30s)) << logs();
    // The search covers the segments of the whole test, including those from before the pause.
    EXPECT_FALSE(heard(host, "nemotron hears the caller"));

    ASSERT_TRUE(host.call("stop_capture").ok);
    // The last state is read only after the capture thread's flag has dropped.
    ASSERT_TRUE(wait_until([&] { return !state.capture_thread_running->load(); }));
    EXPECT_EQ(capture_states(host).back(), "stopped");
}

}  // namespace
}  // namespace tsl::test
