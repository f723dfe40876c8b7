// The session start through the command host: admission, the stop during preparation, the
// environment settings, the engine choice, the session flags and their rollback, and a start
// over a session whose pipeline has ended.
#include "app/capture_state/capture_state_services.h"
#include "app/session/microphone_check_admission.h"
#include "app/session/session_start.h"
#include "app/session/session_test_host.h"
#include "stt_cloud/cloud_consent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

namespace tsl::test {
namespace {

using app::CaptureState;

// Compared with the whole reply body, so a change to the production wording has to be repeated
// here. The same holds for the other literal answers in these tests.
constexpr std::string_view kStoppedBeforeStart =
    "capture was stopped before the prepared model could start; new consent is required";
// Shared by the two tests that start over a session which is still claimed but has no capture
// thread left.
constexpr std::string_view kPipelineEnded =
    "the last session's audio pipeline has ended; stop it before starting a new one";

// A start that finds a live session answers success with a null body and does nothing else.
// Preparation, thread creation, the generation counter and the published states are each checked,
// because a repeat that touched one of them would disturb the running session.
TEST(SessionStart, StartOverALiveSessionIsANoOp) {
    SessionTestHost session;
    ASSERT_NO_FATAL_FAILURE(session.start_running());
    const auto published = session.published();

    // The repeat runs twice so that anything the first one left behind would show in the second.
    for (int again = 0; again < 2; ++again) {
        const auto reply = session.call("start_capture");
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.body, "null");
    }
    EXPECT_EQ(session.runtime().prepare_calls.load(), 1);
    EXPECT_EQ(session.runtime().spawned.load(), 1);
    EXPECT_EQ(session.state().session_generation->load(), 1u);
    EXPECT_EQ(session.published(), published);
    EXPECT_EQ(session.call("capture_state").body, R"({"state":"running","failure":null})");
}

// The flags are set to their opposite values before the start, since a fresh state could pass the
// later checks without the start having reset anything. The active model and the fallback reason
// come from the fake preparation and must end up in the settings.
TEST(SessionStart, ASuccessfulStartLeavesTheSessionFlagsAndTheReadyLine) {
    SessionTestHost session("HuD");
    session.runtime().active_kind = app::SttPreference::Nemotron;
    session.runtime().fallback_reason = "qwen could not initialize its installed runtime.";
    session.state().stop_requested->store(true);  // an earlier stop without a session
    session.state().device_degraded->store(true);
    audio::set_capture_paused(session.state().capture_gate, true);

    ASSERT_NO_FATAL_FAILURE(session.start_running());
    auto& state = session.state();
    EXPECT_TRUE(state.session_active->load());
    EXPECT_TRUE(state.capture_thread_running->load());
    EXPECT_FALSE(state.stop_requested->load());
    EXPECT_FALSE(state.device_degraded->load());
    EXPECT_FALSE(state.capture_gate->paused.load());
    EXPECT_EQ(state.session_generation->load(), 1u);
    {
        // The guard stays in a block of its own so that the settings lock is free again before the
        // test goes on.
        auto settings = session.settings().settings.lock();
        EXPECT_EQ(settings->active_model, app::SttPreference::Nemotron);
        EXPECT_EQ(settings->transcription_fallback_reason,
                  "qwen could not initialize its installed runtime.");
    }
    // The "hud" playbook (any case) turns headset mode on whatever the stored preference says.
    ASSERT_EQ(session.runtime().sessions().size(), 1u);
    EXPECT_TRUE(session.runtime().sessions()[0].headset_mode);
    // The startup time differs from run to run, so the pattern accepts digits with two decimals,
    // for instance "0.01s startup". The rest is fixed: 600ms and 5000ms are the values in force
    // when no VAD variable is set.
    EXPECT_TRUE(std::regex_search(
        session.host().log().out(),
        std::regex(R"(\[app\] STT session ready: fake engines, language de, VAD 600ms )"
                   R"(hangover/5000ms cap \(\d+\.\d\ds startup\)\n)")));
}

TEST(SessionStart, StopDuringPreparationRefusesTheStart) {
    SessionTestHost session;
    session.runtime().fallback_reason = "the prepared notice";
    // The hold has to be in place before the start is issued, otherwise the preparation could
    // finish before the stop arrives and the test would exercise an ordinary stop.
    session.runtime().hold_preparation();
    auto start = session.host().start("start_capture", nlohmann::json::object());
    // Waiting until the preparation is reached matters because a start clears stop_requested early
    // on. A stop sent before that point would be wiped out and the start would go through.
    ASSERT_TRUE(wait_until([&] { return session.runtime().preparation_waiting(); }));

    // The stop is not blocked by the start that holds its locks while the engines load.
    const auto stop = session.call("stop_capture");
    // The stop finds no active session and says so, yet its request still counts: the start looks
    // at it after the engines are prepared and refuses.
    EXPECT_EQ(stop.body, "capture has not been started");
    session.runtime().release_preparation();

    const auto reply = start.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, kStoppedBeforeStart);
    EXPECT_FALSE(session.state().session_active->load());
    EXPECT_EQ(session.runtime().spawned.load(), 0);
    // The engines were already prepared when the start refused, so zero live engines shows that
    // the refusal also released them.
    EXPECT_EQ(session.runtime().live_engines->load(), 0);
    EXPECT_TRUE(session.published().empty());
    // The fallback reason of the preparation is stored even though the start refused.
    EXPECT_EQ(session.settings().settings.lock()->transcription_fallback_reason,
              "the prepared notice");

    // The next start clears the stop request and starts.
    ASSERT_NO_FATAL_FAILURE(session.start_running());
}

// The check for a running microphone test has to be repeated after the preparation. One made only
// at the beginning would miss a check admitted while the engines load, and both would then use the
// microphone.
TEST(SessionStart, MicrophoneCheckAdmittedDuringPreparationWins) {
    SessionTestHost session;
    session.runtime().hold_preparation();
    auto start = session.host().start("start_capture", nlohmann::json::object());
    ASSERT_TRUE(wait_until([&] { return session.runtime().preparation_waiting(); }));
    // A check admitted now holds mic_check_running until it ends.
    auto& state = session.state();
    // An empty optional means admitted. This works during the preparation because session_active
    // is not set until the start is past its last refusals.
    ASSERT_EQ(app::admit_microphone_check(state.session_active, state.mic_check_running),
              std::nullopt);
    session.runtime().release_preparation();

    const auto reply = start.get();
    EXPECT_EQ(reply.body, "a microphone check started before capture could begin");
    EXPECT_FALSE(state.session_active->load());
    // The refused start must leave this flag alone, since it belongs to the check and not to the
    // start.
    EXPECT_TRUE(state.mic_check_running->load());
    EXPECT_EQ(session.runtime().live_engines->load(), 0);
    // No real check runs behind the flag, so the test clears it itself.
    state.mic_check_running->store(false);
}

// One row of the table: the variables to set together, and the complete reply expected for them.
// The name only labels a failure in the test output.
struct EnvCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    std::string_view answer;
};

// The order is candidate, then VAD, then language, and the rows with two bad settings pin it. A
// model path without a candidate plus a hangover of "x" is answered with the candidate text, so
// the VAD value was not reported. Each answer names one problem, the first one found.
TEST(SessionStart, EnvironmentSettingsAreCheckedInOrder) {
    // The numeric rows sit on the limits. A maximum of 1999 is one below the lowest accepted value
    // of 2000. A maximum of 2000 passes that range check, but a hangover of 2000 is then refused
    // because it must be strictly shorter, not equal.
    const std::vector<EnvCase> cases = {
        {"model path without candidate",
         {{"TESSALINE_STT_MODEL_PATH", "/m.bin"}},
         "invalid explicit local STT configuration: TESSALINE_STT_RUNTIME_PATH/"
         "TESSALINE_STT_MODEL_PATH require TESSALINE_STT_CANDIDATE; no STT engine was selected"},
        {"runtime path without candidate",
         {{"TESSALINE_STT_RUNTIME_PATH", "/r.so"}},
         "invalid explicit local STT configuration: TESSALINE_STT_RUNTIME_PATH/"
         "TESSALINE_STT_MODEL_PATH require TESSALINE_STT_CANDIDATE; no STT engine was selected"},
        {"whisper without model path",
         {{"TESSALINE_STT_CANDIDATE", "whisper"}},
         "invalid explicit local STT configuration: explicit local candidate 'whisper' requires "
         "TESSALINE_STT_MODEL_PATH; no cloud or Whisper fallback will be used"},
        {"qwen without runtime path",
         {{"TESSALINE_STT_CANDIDATE", "qwen"}, {"TESSALINE_STT_MODEL_PATH", "/m.bin"}},
         "invalid explicit local STT configuration: explicit local candidate 'qwen' requires "
         "TESSALINE_STT_RUNTIME_PATH; no cloud or Whisper fallback will be used"},
        {"nemotron without either path: the model path is named first",
         {{"TESSALINE_STT_CANDIDATE", "nemotron"}},
         "invalid explicit local STT configuration: explicit local candidate 'nemotron' requires "
         "TESSALINE_STT_MODEL_PATH; no cloud or Whisper fallback will be used"},
        {"a bad candidate wins over a bad VAD setting",
         {{"TESSALINE_STT_MODEL_PATH", "/m.bin"}, {"TESSALINE_VAD_HANGOVER_MS", "x"}},
         "invalid explicit local STT configuration: TESSALINE_STT_RUNTIME_PATH/"
         "TESSALINE_STT_MODEL_PATH require TESSALINE_STT_CANDIDATE; no STT engine was selected"},
        {"hangover not a number",
         {{"TESSALINE_VAD_HANGOVER_MS", "600ms"}},
         "invalid VAD configuration: TESSALINE_VAD_HANGOVER_MS must be an integer number of "
         "milliseconds"},
        {"maximum out of range",
         {{"TESSALINE_VAD_MAX_UTTERANCE_MS", "1999"}},
         "invalid VAD configuration: TESSALINE_VAD_MAX_UTTERANCE_MS must be between 2000 and "
         "30000 milliseconds; got 1999"},
        {"hangover not shorter than the maximum",
         {{"TESSALINE_VAD_HANGOVER_MS", "2000"}, {"TESSALINE_VAD_MAX_UTTERANCE_MS", "2000"}},
         "invalid VAD configuration: TESSALINE_VAD_HANGOVER_MS (2000ms) must be shorter than "
         "TESSALINE_VAD_MAX_UTTERANCE_MS (2000ms)"},
        {"a bad VAD setting wins over a bad language",
         {{"TESSALINE_VAD_HANGOVER_MS", ""}, {"TESSALINE_STT_LANGUAGE", "en_US"}},
         "invalid VAD configuration: TESSALINE_VAD_HANGOVER_MS must be an integer number of "
         "milliseconds"},
        {"language with an underscore",
         {{"TESSALINE_STT_LANGUAGE", "en_US"}},
         "invalid STT language configuration: TESSALINE_STT_LANGUAGE must be 'auto' or a 1-35 "
         "character language tag containing only letters, digits and '-'"},
        {"empty language",
         {{"TESSALINE_STT_LANGUAGE", ""}},
         "invalid STT language configuration: TESSALINE_STT_LANGUAGE must be 'auto' or a 1-35 "
         "character language tag containing only letters, digits and '-'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTestHost session;
        // The variables must stay set throughout the call, so the guards live until the end of the
        // iteration. Holding them by pointer lets the vector grow without moving a guard.
        std::vector<std::unique_ptr<ScopedEnv>> set;
        for (const auto& [name, value] : c.variables) {
            set.push_back(std::make_unique<ScopedEnv>(name, value));
        }
        // Set beforehand so that the later check can tell a cleared request from one that was
        // never made.
        session.state().stop_requested->store(true);
        const auto reply = session.call("start_capture");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.answer);
        // A bad setting is refused before any engine is loaded, so a configuration mistake does
        // not cost a model load.
        EXPECT_EQ(session.runtime().prepare_calls.load(), 0);
        EXPECT_FALSE(session.state().session_active->load());
        // The stop request was cleared before the settings were read.
        EXPECT_FALSE(session.state().stop_requested->load());
        EXPECT_TRUE(session.published().empty());
    }
}

// Each block adds the next stronger choice while the weaker ones stay available, so the result
// shows precedence and not mere presence. std::get by type is itself a check: it throws if the
// selection holds another alternative, which fails the test.
TEST(SessionStart, EngineChoiceFollowsCandidateThenConsentedCloudThenPreference) {
    {
        SCOPED_TRACE("stored preference");
        SessionTestHost session;
        // The cloud key is present here but no consent was given. The stored preference must still
        // win, because a key alone does not permit audio to leave the device.
        ScopedEnv key_again("TESSALINE_CLOUD_STT_API_KEY", "sk-test");
        session.settings().settings.lock()->requested_model = app::SttPreference::Qwen;
        ASSERT_TRUE(session.call("start_capture").ok);
        const auto requests = session.runtime().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(std::get<app::SttPreference>(requests[0].selection), app::SttPreference::Qwen);
        EXPECT_EQ(requests[0].language, "de");
        EXPECT_EQ(requests[0].requested, app::SttPreference::Qwen);
    }
    {
        SCOPED_TRACE("consented cloud, language detected");
        SessionTestHost session;
        ScopedEnv key_again("TESSALINE_CLOUD_STT_API_KEY", "sk-test");
        // Surrounding blanks and upper case are accepted. " AUTO " is read as auto, which reaches
        // both the request and the cloud configuration as an empty optional, and the ready line as
        // "language auto".
        ScopedEnv language("TESSALINE_STT_LANGUAGE", " AUTO ");
        ASSERT_TRUE(session.call("set_cloud_stt_consent", R"({"enabled":true})").ok);
        ASSERT_TRUE(session.call("start_capture").ok);
        const auto requests = session.runtime().requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& cloud = std::get<stt_cloud::CloudSttConfig>(requests[0].selection);
        EXPECT_EQ(cloud.api_key, "sk-test");
        EXPECT_EQ(cloud.language, std::nullopt);
        EXPECT_EQ(requests[0].language, std::nullopt);
        EXPECT_NE(session.host().log().out().find("language auto, VAD"), std::string::npos);
        // The session end clears the consent again.
        ASSERT_NO_FATAL_FAILURE(session.stop_and_wait());
        // Consent covers a single session, so the end of the session withdraws it and a later
        // start cannot reach the cloud without a new choice.
        EXPECT_EQ(stt_cloud::consented_cloud_config(), std::nullopt);
    }
    {
        SCOPED_TRACE("explicit candidate beats the consented cloud");
        SessionTestHost session;
        ScopedEnv key_again("TESSALINE_CLOUD_STT_API_KEY", "sk-test");
        ScopedEnv candidate("TESSALINE_STT_CANDIDATE", "whisper");
        // Whisper needs a model path but no runtime path, so these two variables are a complete
        // explicit choice.
        ScopedEnv model("TESSALINE_STT_MODEL_PATH", "/models/tiny.bin");
        // Consent is granted as in the block before, where it led to the cloud. Only the explicit
        // candidate differs, so it is what decides here.
        ASSERT_TRUE(session.call("set_cloud_stt_consent", R"({"enabled":true})").ok);
        ASSERT_TRUE(session.call("start_capture").ok);
        const auto requests = session.runtime().requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& chosen = std::get<stt::ExplicitCandidate>(requests[0].selection);
        EXPECT_EQ(chosen.model_path, "/models/tiny.bin");
        EXPECT_EQ(chosen.kind, stt::LocalCandidate::Whisper);
    }
}

// The page gets a fixed text that points to the settings, while the actual cause goes to the error
// log. Both are compared in full, so the cause cannot slip into the reply.
TEST(SessionStart, FailedPreparationAnswersTheFixedTextAndLogsTheCause) {
    SessionTestHost session;
    // A failed preparation has no new reason to report, so the stored one must survive. This
    // differs from a start refused after a successful preparation, which does store the new
    // reason.
    session.settings().settings.lock()->transcription_fallback_reason = "kept";
    session.runtime().prepare_error = "preloading 1 STT speaker session";
    const auto reply = session.call("start_capture");
    EXPECT_EQ(reply.body,
              "The selected local transcription model could not be loaded. Open Settings to "
              "review its installation and fallback status.");
    EXPECT_EQ(session.host().log().err(),
              "[app] local STT startup failed: preloading 1 STT speaker session: the fake model "
              "is broken\n");
    EXPECT_FALSE(session.state().session_active->load());
    EXPECT_EQ(session.settings().settings.lock()->transcription_fallback_reason, "kept");
}

TEST(SessionStart, PoisonedLocksAndARunningCheckRefuse) {
    struct LockCase {
        // A pointer to member lets one loop body poison and test each of the four locks in turn.
        app::NamedLock app::AppState::*lock;
        std::string_view answer;
    };
    const LockCase cases[] = {
        {&app::AppState::provider_handoff_lock, "provider hand-off lock is poisoned"},
        {&app::AppState::transcription_selection_lock, "transcription selection lock is poisoned"},
        {&app::AppState::capture_startup_lock, "capture startup lock is poisoned"},
        {&app::AppState::capture_transition_lock, "capture transition lock is poisoned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        SessionTestHost session;
        // Throwing while the guard is held poisons the lock as the stack unwinds. The exception is
        // caught at once because only the poisoned lock is wanted.
        try {
            auto held = (session.state().*c.lock).lock();
            throw std::runtime_error("a holder failed");
        } catch (const std::runtime_error&) {
        }
        // The second call shows that a refusal does not clear the poison. A lock whose holder
        // failed keeps refusing starts.
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(session.call("start_capture").body, c.answer);
        }
        EXPECT_EQ(session.runtime().prepare_calls.load(), 0);
        EXPECT_FALSE(session.state().session_active->load());
    }
    SessionTestHost session;
    // Here the check was running before the start, so it is refused ahead of the preparation and
    // with a different text from a check that is admitted while the engines load.
    session.state().mic_check_running->store(true);
    EXPECT_EQ(session.call("start_capture").body,
              "wait for the microphone check to finish before starting");
    EXPECT_EQ(session.runtime().prepare_calls.load(), 0);
    session.state().mic_check_running->store(false);
}

// A session whose thread could not be created must not stay claimed: the next start starts.
TEST(SessionStart, CaptureThreadThatCannotStartRollsTheSessionBack) {
    SessionTestHost session;
    auto desktop = std::make_shared<RecordingDesktop>();
    // The desktop services are registered under their interface type and before the start, so that
    // the start finds this recording double.
    session.host().host().states().manage<app::CaptureDesktopServices>(desktop);
    // Exactly one thread creation fails, so the second start in this test can succeed on the same
    // host.
    session.runtime().failing_spawns = 1;

    const auto reply = session.call("start_capture");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body,
              "the capture thread could not be started: Resource temporarily unavailable");
    auto& state = session.state();
    // The start had already claimed the session when the thread creation failed. If either flag
    // stayed set, the next start would find a session that has no thread to end it.
    EXPECT_FALSE(state.session_active->load());
    EXPECT_FALSE(state.capture_thread_running->load());
    EXPECT_EQ(session.runtime().live_engines->load(), 0);
    EXPECT_EQ(desktop->claims.load(), 0);
    EXPECT_TRUE(session.published().empty());
    EXPECT_NE(session.host().log().err().find(
                  "[app] the capture thread could not be started: Resource temporarily "
                  "unavailable"),
              std::string::npos);

    ASSERT_NO_FATAL_FAILURE(session.start_running());
    EXPECT_EQ(session.runtime().prepare_calls.load(), 2);
    // The failed start used up generation 1 and the rollback does not give it back, so the working
    // session is generation 2. Two attempts therefore do not share a number.
    EXPECT_EQ(state.session_generation->load(), 2u);
    EXPECT_EQ(desktop->claims.load(), 1);
    EXPECT_EQ(desktop->claims_while_live.load(), 1);
}

TEST(SessionStart, StartOverAnEndedPipelineAsksForAStopFirst) {
    struct EndCase {
        const char* name;
        FakePipeline pipeline;
        std::vector<std::string> published;
    };
    // A capture that does not open publishes just the lost device, since it never reached running.
    // A loop that ends by itself had published running first and then adds stopped.
    const EndCase cases[] = {
        {"the capture could not open", FakePipeline::FailToOpen, {"device-lost/audio-device"}},
        {"the loop ended without a stop request",
         FakePipeline::EndUnrequested,
         {"running", "stopped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTestHost session;
        session.runtime().pipeline = c.pipeline;
        // The start answers once the thread exists and does not wait for the pipeline, so a
        // pipeline that fails afterwards can reach the page only as a published state.
        ASSERT_TRUE(session.call("start_capture").ok);  // the page already has its success
        ASSERT_TRUE(wait_until([&] { return session.runtime().threads_done(); }));
        ASSERT_TRUE(session.wait_published(c.published.size()));
        EXPECT_EQ(session.published(), c.published);
        auto& state = session.state();
        // Still active, device lost and no capture thread: this combination marks an ended
        // pipeline. Since session_active stays set, a start that looked at that flag alone would
        // take the session for a live one and answer success.
        EXPECT_TRUE(state.session_active->load());
        EXPECT_TRUE(state.device_lost->load());
        EXPECT_FALSE(state.capture_thread_running->load());

        const auto reply = session.call("start_capture");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, kPipelineEnded);
        EXPECT_EQ(session.runtime().prepare_calls.load(), 1);
        EXPECT_EQ(state.session_generation->load(), 1u);
        EXPECT_EQ(session.published(), c.published);

        // The page's failed-start path stops it, which ends it at once; then a start works.
        EXPECT_TRUE(session.call("stop_capture").ok);
        // No capture thread is left to finish the session, so the stop has to publish the end and
        // clear the flags itself before it returns.
        EXPECT_EQ(session.published().back(), "stopped");
        EXPECT_FALSE(state.session_active->load());
        EXPECT_FALSE(state.device_lost->load());
        session.runtime().pipeline = FakePipeline::RunUntilStopped;
        ASSERT_NO_FATAL_FAILURE(session.start_running());
    }
}

TEST(SessionStart, PipelineFailureMarksTheSessionLost) {
    SessionTestHost session;
    session.runtime().pipeline = FakePipeline::FailToOpen;
    // Preset to the other kind so that the later check proves the failure was written, and not
    // that a default happened to match.
    session.state().failure_kind->store(app::kFailureKindTranscription);
    ASSERT_TRUE(session.call("start_capture").ok);
    ASSERT_TRUE(session.wait_published(1));
    EXPECT_EQ(session.published(), std::vector<std::string>{"device-lost/audio-device"});
    EXPECT_EQ(session.state().failure_kind->load(), app::kFailureKindAudioDevice);
    EXPECT_NE(session.host().log().err().find(
                  "[app] capture/STT pipeline stopped: no capture devices available (neither mic "
                  "nor loopback)\n"),
              std::string::npos);
    // A lost session refuses the microphone check until it is stopped.
    EXPECT_EQ(session.call("check_microphone_level").body,
              "stop the current session before testing the microphone");
}

// A thread of generation 1 that ends after generation 2 started, whichever way its pipeline
// ends: the newer session keeps its flags and nothing is published over it.
TEST(SessionStart, LateThreadOfAnOlderSessionLeavesTheNewerSessionAlone) {
    for (const FakePipeline pipeline : {FakePipeline::EndUnrequested, FakePipeline::FailToOpen}) {
        SCOPED_TRACE(pipeline == FakePipeline::EndUnrequested ? "ended unrequested"
                                                              : "failed to open");
        SessionTestHost session;
        auto& state = session.state();
        // The shared counter says 2 while the context below carries 1. That mismatch is how the
        // thread learns that the flags it holds now belong to a newer session.
        state.session_generation->store(2);
        state.session_active->store(true);
        state.capture_thread_running->store(true);
        // A pipeline that fails to open normally stores the audio device kind, so an unchanged
        // transcription kind shows that the old thread wrote nothing.
        state.failure_kind->store(app::kFailureKindTranscription);
        app::CaptureThreadContext context{session.host().app(),
                                          nullptr,
                                          nullptr,
                                          {},
                                          state.capture_gate,
                                          state.session_active,
                                          state.device_lost,
                                          state.device_degraded,
                                          state.failure_kind,
                                          state.model_handoff_active,
                                          state.capture_thread_running,
                                          state.session_generation,
                                          1,
                                          {}};
        session.runtime().pipeline = pipeline;
        // Called directly on the test thread, so it has fully ended when it returns and the checks
        // need no waiting.
        app::capture_thread_main(std::move(context), session.shared_runtime());
        EXPECT_TRUE(session.published().empty());
        // This flag is the easiest one to clear by mistake, since a thread that ends normally
        // clears it. Here it stands for the thread of generation 2.
        EXPECT_TRUE(state.capture_thread_running->load());
        EXPECT_TRUE(state.session_active->load());
        EXPECT_FALSE(state.device_lost->load());
        EXPECT_EQ(state.failure_kind->load(), app::kFailureKindTranscription);
        // The flags were set by hand with no thread behind them, so the test clears them before
        // the host is torn down.
        state.capture_thread_running->store(false);
        state.session_active->store(false);
    }
}

// The stop is still in progress when the start arrives: the start waits for the old capture
// thread, then starts a session of its own, whose Running comes after the old Stopped.
TEST(SessionStart, StartDuringAStopWaitsForTheLastCaptureThread) {
    SessionTestHost session;
    ASSERT_NO_FATAL_FAILURE(session.start_running());
    // The old loop is kept from finishing, so the stop is accepted while its capture thread is
    // still running.
    session.runtime().hold_loop_end = true;
    ASSERT_TRUE(session.call("stop_capture").ok);
    auto start = session.host().start("start_capture", nlohmann::json::object());
    // Gives a start that does not wait the time to go wrong. The count of 1 is the first session's
    // preparation. The pause has to stay well under the three seconds after which a waiting start
    // gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(session.runtime().prepare_calls.load(), 1);
    session.runtime().hold_loop_end = false;

    const auto reply = start.get();
    EXPECT_TRUE(reply.ok) << reply.body;
    ASSERT_TRUE(session.wait_published(3));
    EXPECT_EQ(session.published(), (std::vector<std::string>{"running", "stopped", "running"}));
    EXPECT_EQ(session.runtime().spawned.load(), 2);
    EXPECT_EQ(session.state().session_generation->load(), 2u);
    EXPECT_TRUE(session.state().session_active->load());
    EXPECT_TRUE(session.state().capture_thread_running->load());
}

TEST(SessionStart, StartGivesUpOnACaptureThreadThatDoesNotEndWithinThreeSeconds) {
    SessionTestHost session;
    ASSERT_NO_FATAL_FAILURE(session.start_running());
    session.runtime().hold_loop_end = true;
    ASSERT_TRUE(session.call("stop_capture").ok);
    const auto started = std::chrono::steady_clock::now();
    const auto reply = session.call("start_capture");
    // The lower bound leaves 100 ms of tolerance below three seconds. It proves that the start
    // really waited and did not refuse on sight of the old thread.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "the last session is still stopping; try again in a moment");
    EXPECT_EQ(session.runtime().prepare_calls.load(), 1);
    EXPECT_EQ(session.state().session_generation->load(), 1u);
    // The stop was accepted but its state is not published yet: "stopped" comes from the capture
    // thread when it ends, and that thread is still held.
    EXPECT_EQ(session.published(), std::vector<std::string>{"running"});

    // The start that gave up must not have disturbed the pending stop. Once released, the old
    // thread publishes its end as usual and a further start works.
    session.runtime().hold_loop_end = false;
    ASSERT_TRUE(wait_until([&] { return session.runtime().threads_done(); }));
    EXPECT_EQ(session.published(), (std::vector<std::string>{"running", "stopped"}));
    ASSERT_NO_FATAL_FAILURE(session.start_running());
}

// The stop arrives while the capture is still opening and the open then fails: the page sees
// the end of a stop, not a lost device it would have to stop a second time.
TEST(SessionStart, AStopWhileTheCaptureOpensEndsAsAStopWhenTheOpenFails) {
    SessionTestHost session;
    session.runtime().pipeline = FakePipeline::FailToOpen;
    // Holds the thread inside the open, so that the stop is certain to arrive before the open
    // fails.
    session.runtime().hold_open = true;
    ASSERT_TRUE(session.call("start_capture").ok);
    ASSERT_TRUE(session.call("stop_capture").ok);
    EXPECT_TRUE(session.published().empty());
    session.runtime().hold_open = false;
    ASSERT_TRUE(wait_until([&] { return session.runtime().threads_done(); }));

    // The stop request decides how the failure is reported. Without it the same failed open
    // publishes a lost device and leaves the session claimed.
    EXPECT_EQ(session.published(), std::vector<std::string>{"stopped"});
    auto& state = session.state();
    EXPECT_FALSE(state.session_active->load());
    EXPECT_FALSE(state.device_lost->load());
    EXPECT_FALSE(state.capture_thread_running->load());
    EXPECT_NE(
        session.host().log().out().find("[app] session ended — a new session needs consent again"),
        std::string::npos);
    session.runtime().pipeline = FakePipeline::RunUntilStopped;
    ASSERT_NO_FATAL_FAILURE(session.start_running());
}

// The end of a failed pipeline happens under "capture transition", where a start reads the
// session: while that lock is held the session still shows its running thread and nothing was
// published; once it is free, the lost session is there whole.
TEST(SessionStart, TheEndOfAFailedPipelineIsOneStepUnderTheTransitionLock) {
    SessionTestHost session;
    session.runtime().pipeline = FakePipeline::FailToOpen;
    session.runtime().hold_open = true;
    ASSERT_TRUE(session.call("start_capture").ok);
    auto& state = session.state();
    {
        // The lock is taken before the open is released. In the other order the thread could
        // finish its end step before the test holds the lock.
        auto transition = state.capture_transition_lock.lock();
        ASSERT_TRUE(transition);
        session.runtime().hold_open = false;
        // The failure is logged before the thread asks for the lock, so this line tells that the
        // thread has reached its end step. Waiting for a flag instead would not work, because the
        // flags must not change yet.
        ASSERT_TRUE(wait_until([&] {
            return session.host().log().err().find("[app] capture/STT pipeline stopped") !=
                   std::string::npos;
        }));
        // Extra time for a thread that ignored the lock to show its changes, as the log line comes
        // slightly before them.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(state.capture_thread_running->load());
        EXPECT_FALSE(state.device_lost->load());
        EXPECT_TRUE(session.published().empty());
    }
    ASSERT_TRUE(wait_until([&] { return session.runtime().threads_done(); }));
    EXPECT_FALSE(state.capture_thread_running->load());
    EXPECT_TRUE(state.device_lost->load());
    EXPECT_EQ(session.published(), std::vector<std::string>{"device-lost/audio-device"});
    EXPECT_EQ(session.call("start_capture").body, kPipelineEnded);
}

// An application that notes the thread it ends on, with its state and a session runtime of its
// own whose pipeline fails to open. A publish made once capture_thread_running is clear waits
// until the owner has let go, as when the window close sees the flag and the start-up returns.
class OwnedApplication final : public app::AppHandle {
public:
    // Both values are shared with the test because they are used around the end of this object:
    // the destructor writes the thread id, and the test reads it afterwards.
    OwnedApplication(std::shared_ptr<std::atomic<bool>> owner_released,
                     std::shared_ptr<std::optional<std::thread::id>> ended_on)
        : owner_released_(std::move(owner_released)), ended_on_(std::move(ended_on)) {
        states_.manage(state_);
        // The application owns its runtime through the managed states, so the runtime should end
        // together with it. The test checks this through a weak pointer.
        states_.manage<app::SessionRuntime>(std::make_shared<FailingRuntime>());
    }
    ~OwnedApplication() override { *ended_on_ = std::this_thread::get_id(); }

    // Makes a wrong order visible. A capture thread that cleared its flag before publishing would
    // be parked here with its reference to the application, the owner would let go meanwhile, and
    // the application would then end on the capture thread. The wait is limited to five seconds so
    // that such a run fails and does not hang.
    Status emit(std::string_view /*name*/, std::string /*payload_json*/) override {
        if (!state_->capture_thread_running->load()) {
            (void)wait_until([&] { return owner_released_->load(); }, std::chrono::seconds(5));
        }
        return {};
    }
    bool has_window(std::string_view /*label*/) const override { return false; }
    Status set_window_title(std::string_view /*label*/, std::string_view /*title*/) override {
        return fail("no window");
    }
    Status post(std::function<void()> /*closure*/) override { return fail("no event loop"); }
    app::ManagedStates& states() override { return states_; }
    app::AppState& app_state() { return *state_; }

private:
    // The test enters capture_thread_main directly, so just the pipeline is exercised. Its failure
    // sends the thread through the lost device path, which publishes a state.
    class FailingRuntime final : public app::SessionRuntime {
    public:
        Result<app::PreparedEngines> prepare_engines(
            app::AppHandle& /*app*/, const app::EngineRequest& /*request*/) override {
            return fail("not used");
        }
        Status run_capture_pipeline(app::CaptureThreadContext& /*context*/) override {
            return fail("no capture devices available (neither mic nor loopback)");
        }
    };

    std::shared_ptr<std::atomic<bool>> owner_released_;
    std::shared_ptr<std::optional<std::thread::id>> ended_on_;
    // Created by the member initializer, so it exists before the constructor body registers it
    // with the managed states.
    std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>("support");
    app::ManagedStates states_;
};

// Whoever sees capture_thread_running clear may drop the application's last reference, and the
// application (with its session runtime) then ends on that thread, not on the capture thread:
// for the desktop host that is the window, the web view and the desktop layer.
TEST(SessionStart, TheCaptureThreadLetsGoOfTheApplicationBeforeItsFlagClears) {
    log::Capture logs;
    const auto owner_released = std::make_shared<std::atomic<bool>>(false);
    const auto ended_on = std::make_shared<std::optional<std::thread::id>>();
    auto owned = std::make_shared<OwnedApplication>(owner_released, ended_on);
    auto& state = owned->app_state();
    state.session_generation->store(1);
    state.session_active->store(true);
    state.capture_thread_running->store(true);
    // The context holds a second reference to the application next to the test's own. It is moved
    // into the thread, so the two owners are the test and the capture thread.
    app::CaptureThreadContext context{owned,
                                      nullptr,
                                      nullptr,
                                      {},
                                      state.capture_gate,
                                      app::session_flags(state),
                                      state.capture_thread_running,
                                      state.session_generation,
                                      1,
                                      {}};
    // Weak, so that watching the runtime does not keep it alive.
    const std::weak_ptr<app::SessionRuntime> runtime = owned->state<app::SessionRuntime>();
    // These copies keep the flags valid after the application and its state are gone.
    const app::SharedFlag running = state.capture_thread_running;
    const app::SharedFlag lost = state.device_lost;
    // The captures are moved on into the call, which needs a mutable lambda. A reference left
    // behind in the lambda would last until the thread ends and could make the capture thread the
    // last owner.
    std::thread capture([context = std::move(context), shared = runtime.lock()]() mutable {
        app::capture_thread_main(std::move(context), std::move(shared));
    });
    ASSERT_TRUE(wait_until([&] { return !running->load(); }));
    // Checked without waiting: the lost device has to be stored before the running flag clears, so
    // whoever sees the thread gone also sees why.
    EXPECT_TRUE(lost->load());
    // This should be the last reference, so the destructor runs right here. The release flag is
    // set only afterwards, which keeps a late publish parked until the owner has let go.
    owned.reset();
    owner_released->store(true);
    EXPECT_EQ(*ended_on, std::this_thread::get_id());
    EXPECT_TRUE(runtime.expired());
    capture.join();
}

// Consent can be granted and withdrawn freely before a session, and the last call counts. Once a
// session runs the engine is fixed, so a change is refused and nothing is recorded.
TEST(CloudConsent, RecordsTheLastChoiceAndRefusesDuringASession) {
    SessionTestHost session;
    ScopedEnv key("TESSALINE_CLOUD_STT_API_KEY", "sk-test");
    EXPECT_EQ(session.call("set_cloud_stt_consent", R"({"enabled":true})").body, "null");
    EXPECT_EQ(session.call("set_cloud_stt_consent", R"({"enabled":false})").body, "null");
    EXPECT_EQ(stt_cloud::consented_cloud_config(), std::nullopt);
    // The whole output is compared, so each choice leaves exactly one line, in the order the calls
    // were made.
    EXPECT_EQ(session.host().log().out(),
              "[app] cloud STT consent: GRANTED — audio will be sent to the configured cloud STT\n"
              "[app] cloud STT consent: declined — staying on-device\n");

    ASSERT_NO_FATAL_FAILURE(session.start_running());
    EXPECT_EQ(session.call("set_cloud_stt_consent", R"({"enabled":true})").body,
              "capture already started; the STT engine is fixed for this session");
    EXPECT_EQ(stt_cloud::consented_cloud_config(), std::nullopt);

    SessionTestHost poisoned;
    try {
        // The consent command takes the same startup lock as a session start, so a holder that
        // failed blocks both with the same answer.
        auto held = poisoned.state().capture_startup_lock.lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(poisoned.call("set_cloud_stt_consent", R"({"enabled":true})").body,
              "capture startup lock is poisoned");
}

}  // namespace
}  // namespace tsl::test
