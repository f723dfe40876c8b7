// The transcription settings commands through the command host on the fake session runtime:
// load_stt_settings over a pilot folder laid out here (inspection only), and save_stt_preferences
// with its refusals, the change without a session, and the paused hand-off with each of its
// outcomes (success, a stop meanwhile, a capture thread that does not end in time, a new session
// that cannot start).
#include "app/capture_status.h"
#include "app/session/model_change.h"
#include "app/session/session_test_host.h"
#include "app/settings/settings_file.h"
#include "platform/cpu/processor_counts.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <sstream>

namespace tsl::test {
namespace {

using app::CaptureFailure;
using app::CaptureState;
using app::SttPreference;

// The whole reply to a save whose activation is refused. It leaves out the cause, which goes to
// the error log only.
constexpr std::string_view kNotLoaded =
    "The selected local transcription model could not be loaded. The previous model remains "
    "active.";
// The text ends in a full stop, which matters wherever it is built into a longer sentence:
// `qwen_notice` below has to cut it off, while the catalogue's `reason` carries it unchanged.
constexpr std::string_view kMissingFiles =
    "The installed model or runtime is missing, incomplete, or failed its integrity check. In a "
    "source checkout, scripts/fetch-model installs the model files.";

// Each value is a single bit so that kinds can be combined with `|`. kAllPilots is 1 | 2 | 4 = 7
// and has to grow with a new enumerator.
enum class Pilot { Nemotron = 1, Qwen = 2, Parakeet = 4 };
constexpr int kAllPilots = 7;

// One pin fills all five slots of PilotPins. The files laid out below are not made to match it,
// yet the payload tests expect them to be available, so those tests cannot be used to check pin
// verification.
stt::FilePin any_pin() {
    return stt::FilePin{"0123456789abcdef0123456789abcdef01234567", std::string(64, 'a')};
}

// The parent folders come first because an ofstream does not create them. The stream is a
// temporary, so it is flushed and closed by the end of the statement, and the file is complete
// when the function returns.
void write_file(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "bytes";
}

// A session host whose settings live in a temporary folder and whose pilot folder holds the files
// of the kinds in `installed` (bit set of Pilot).
class ModelChangeHost {
public:
    explicit ModelChangeHost(int installed = kAllPilots) {
        const std::filesystem::path root = dir_ / "stt";
        // Nemotron and Parakeet share this library, so either bit installs it. With Qwen alone, 2
        // & (1 | 4) is 0 and the nemo folder does not exist at all.
        if (installed & (static_cast<int>(Pilot::Nemotron) | static_cast<int>(Pilot::Parakeet))) {
            write_file(root / "nemo/nemo_speech_asr_c.dll");
        }
        if (installed & static_cast<int>(Pilot::Nemotron)) {
            write_file(root / "models/nemotron-3.5-asr-streaming-0.6b.q8_0.gguf");
        }
        if (installed & static_cast<int>(Pilot::Parakeet)) {
            write_file(root / "models/parakeet-tdt-0.6b-v3.q8_0.gguf");
        }
        if (installed & static_cast<int>(Pilot::Qwen)) {
            write_file(root / "qwen/audiocpp.dll");
            write_file(root / "models/qwen3-asr-0.6b-q8_0.gguf");
        }
        session.runtime().set_installation(stt::PilotInstallation{
            {root}, stt::PilotPins{any_pin(), any_pin(), any_pin(), any_pin(), any_pin()}});
        // Only the path is set and no file is written. A test can therefore take the existence of
        // settings.json as proof that a save reached the disk.
        session.settings().settings.lock()->settings_path = settings_path();
    }

    std::filesystem::path settings_path() const { return app::settings_path_in(dir_.path()); }
    /// The transcription model stored in settings.json now.
    std::string stored_model() const {
        // Reads the file again on each call instead of the settings in memory, so a test can check
        // the stored preference and `requested_model` separately.
        return std::string(
            app::to_string(app::load_settings(settings_path()).records.transcription.model));
    }
    nlohmann::json load() {
        const auto reply = session.call("load_stt_settings");
        // An ASSERT cannot be used in a function that returns a value. After a failed reply the
        // parse below still runs, and a body that is not JSON throws, which ends the test.
        EXPECT_TRUE(reply.ok) << reply.body;
        return nlohmann::json::parse(reply.body);
    }
    CommandReply save(std::string_view model) {
        // fmt needs doubled braces for literal ones: save("qwen") sends
        // {"preferences":{"model":"qwen"}}.
        return session.call("save_stt_preferences",
                            fmt::format(R"({{"preferences":{{"model":"{}"}}}})", model));
    }
    // Changes the published status only. No session, gate or capture thread stands behind it,
    // unlike after start_paused(). The failure is the same for every state, so a difference in the
    // outcome comes from the state alone.
    void set_capture_state(CaptureState state) {
        *app::lock_capture_status(*session.state().capture_state) =
            app::CaptureStatus{state, CaptureFailure::AudioDevice};
    }
    /// A running session paused through the command.
    void start_paused() {
        // A failed ASSERT returns from this helper only, not from the test that called it. Callers
        // have to wrap the call in ASSERT_NO_FATAL_FAILURE to stop there as well.
        ASSERT_NO_FATAL_FAILURE(session.start_running());
        ASSERT_TRUE(session.call("pause_capture").ok);
    }

    // Declared before `session`, so the folder exists when the constructor body fills it and is
    // destroyed only after the session host that has its settings path inside it.
    TempDir dir_;
    SessionTestHost session;
};

TEST(SttSettings, PayloadListsTheCatalogueTheInspectedFilesAndThisMachine) {
    ModelChangeHost host(static_cast<int>(Pilot::Nemotron) | static_cast<int>(Pilot::Qwen));
    const auto payload = host.load();

    // The writer's key order, on the reply text itself.
    const std::string body = host.session.call("load_stt_settings").body;
    // The reply text is compared because a parsed nlohmann::json object sorts its keys and would
    // lose the order. rfind with position 0 can match only at the start, so this is a prefix
    // check, and the prefix stops just before the core count, which differs between machines.
    EXPECT_EQ(
        body.rfind(
            R"({"requested":"automatic","recommended":"nemotron","effective":"nemotron","active":null,"fallbackReason":null,"issue":null,"hardware":{"physicalCores":)",
            0),
        0u)
        << body;
    // The processors this process may run on (a pinned run has fewer than the machine).
    EXPECT_EQ(payload.at("hardware").at("logicalCores").get<std::uint64_t>(),
              platform::logical_core_count());
    // Comparing parsed values ignores key order and whitespace, but the order of the array
    // elements still counts.
    EXPECT_EQ(payload.at("catalog"), nlohmann::json::parse(R"([
        {"id":"nemotron","name":"Nemotron Speech ASR Nano 0.6B","tier":"recommended",
         "qualification":"Recommended pilot default; passed the retained-context live latency path"},
        {"id":"qwen","name":"Qwen3-ASR 0.6B","tier":"pilot",
         "qualification":"Pilot option; passed the revised German accuracy gate with buffered final results"},
        {"id":"parakeet","name":"Parakeet TDT 0.6B v3","tier":"pilot",
         "qualification":"Pilot option; known silence and interjection limitations"}])"));
    // Parakeet is unavailable although its nemo library is there, installed on behalf of Nemotron:
    // its own model file is missing, and one missing file is enough. The braces are doubled for
    // fmt.
    EXPECT_EQ(payload.at("availability"), nlohmann::json::parse(fmt::format(R"([
        {{"model":"nemotron","available":true,"reason":null}},
        {{"model":"qwen","available":true,"reason":null}},
        {{"model":"parakeet","available":false,"reason":"{}"}}])",
                                                                            kMissingFiles)));
    EXPECT_TRUE(payload.at("canChange").get<bool>());
}

TEST(SttSettings, EffectiveFallbackReasonAndIssueFollowTheSelection) {
    // The first four members after the name are the inputs, the last three the expected payload
    // values. A nullptr there means a key that is present with the value null, since at() throws
    // on an absent key.
    struct Case {
        const char* name;
        int installed;
        SttPreference requested;
        std::optional<std::string> settings_issue;
        std::optional<std::string> stored_fallback;
        nlohmann::json effective;
        nlohmann::json fallback;
        nlohmann::json issue;
    };
    const std::string nemotron_gone =
        fmt::format("the recommended Nemotron model is unavailable: {}", kMissingFiles);
    // The last character of kMissingFiles, its full stop, is dropped because the format supplies
    // its own. Otherwise the notice would read "model files.. Nemotron is selected".
    const std::string qwen_notice =
        fmt::format("qwen is unavailable: {}. Nemotron is selected as the fallback.",
                    std::string_view(kMissingFiles).substr(0, kMissingFiles.size() - 1));
    // The rows fix the precedence. A missing Qwen or Parakeet falls back to Nemotron, but nothing
    // stands in for Nemotron: Automatic with only Qwen installed has no effective model. A stored
    // fallback notice replaces the computed one, and is dropped when there is no effective model.
    // A settings issue comes first and is joined to a model issue with "; ".
    const Case cases[] = {
        {"qwen installed", kAllPilots, SttPreference::Qwen, {}, {}, "qwen", nullptr, nullptr},
        {"qwen missing",
         static_cast<int>(Pilot::Nemotron),
         SttPreference::Qwen,
         {},
         {},
         "nemotron",
         qwen_notice,
         nullptr},
        {"stored notice wins",
         static_cast<int>(Pilot::Nemotron),
         SttPreference::Qwen,
         {},
         "stored notice",
         "nemotron",
         "stored notice",
         nullptr},
        {"settings issue kept",
         kAllPilots,
         SttPreference::Automatic,
         "bad key",
         {},
         "nemotron",
         nullptr,
         "bad key"},
        {"automatic without nemotron",
         static_cast<int>(Pilot::Qwen),
         SttPreference::Automatic,
         {},
         "stored notice",
         nullptr,
         nullptr,
         nemotron_gone},
        {"issues joined",
         0,
         SttPreference::Nemotron,
         "bad key",
         {},
         nullptr,
         nullptr,
         "bad key; " + nemotron_gone},
        {"both gone",
         0,
         SttPreference::Parakeet,
         {},
         {},
         nullptr,
         nullptr,
         fmt::format("parakeet is unavailable ({0}); the recommended Nemotron installation is "
                     "also unavailable ({0})",
                     kMissingFiles)},
    };
    for (const auto& c : cases) {
        ModelChangeHost host(c.installed);
        {
            // The inner block ends the settings lock before load(), because the command reads
            // these same settings and would otherwise meet a lock held by its own caller.
            auto locked = host.session.settings().settings.lock();
            locked->requested_model = c.requested;
            locked->settings_issue = c.settings_issue;
            locked->transcription_fallback_reason = c.stored_fallback;
        }
        const auto payload = host.load();
        EXPECT_EQ(payload.at("effective"), c.effective) << c.name;
        EXPECT_EQ(payload.at("fallbackReason"), c.fallback) << c.name;
        EXPECT_EQ(payload.at("issue"), c.issue) << c.name;
    }
}

// `active` names a model of the preference, while `runningEngine` covers the engines that are not
// one. While a session runs, each case expects exactly one of the two to be set.
TEST(SttSettings, RunningEngineNamesWhisperOrTheCloudOnlyWhileTheirSessionRuns) {
    struct Case {
        std::optional<app::RunningEngine> engine;
        const char* named;  // nullptr: no runningEngine key
    };
    const Case cases[] = {
        {app::RunningEngine::Whisper, "whisper"},
        {app::RunningEngine::Cloud, "cloud"},
        {std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        ModelChangeHost host;
        host.session.runtime().running_engine = c.engine;
        if (!c.engine) {
            // Without a special engine the fake session has to report a model of the preference,
            // so that `active` has something to name.
            host.session.runtime().active_kind = SttPreference::Nemotron;
        }
        // The fake runtime already has its engine set here, so this shows that the key depends on
        // a live session and not on the runtime's setting.
        EXPECT_FALSE(host.load().contains("runningEngine"));
        ASSERT_NO_FATAL_FAILURE(host.session.start_running());
        const auto running = host.load();
        if (c.named == nullptr) {
            EXPECT_FALSE(running.contains("runningEngine")) << running;
            EXPECT_EQ(running.at("active"), "nemotron");
        } else {
            // The default "" turns a missing key into an ordinary mismatch instead of an
            // exception, and the payload is then printed.
            EXPECT_EQ(running.value("runningEngine", ""), c.named) << running;
            EXPECT_EQ(running.at("active"), nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(host.session.stop_and_wait());
        EXPECT_FALSE(host.load().contains("runningEngine")) << c.named;
    }

    // A paused session handed over to a model of the preference no longer runs on that engine.
    ModelChangeHost host;
    host.session.runtime().running_engine = app::RunningEngine::Whisper;
    ASSERT_NO_FATAL_FAILURE(host.start_paused());
    EXPECT_EQ(host.load().value("runningEngine", ""), "whisper");
    const auto reply = host.save("qwen");
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto payload = nlohmann::json::parse(reply.body);
    EXPECT_EQ(payload.at("active"), "qwen");
    EXPECT_FALSE(payload.contains("runningEngine")) << payload;
}

// Every state is tried on a fresh host, so a save that was allowed in one case cannot leave a file
// or an activation behind for the next. The payload's canChange and the save's own refusal have to
// agree.
TEST(SttSettings, OnlyIdlePausedAndStoppedAllowAChange) {
    struct Case {
        CaptureState state;
        bool allowed;
    };
    const Case cases[] = {
        {CaptureState::Idle, true},
        {CaptureState::Paused, true},
        {CaptureState::Stopped, true},
        {CaptureState::Running, false},
        {CaptureState::CheckingMicrophone, false},
        {CaptureState::DeviceLost, false},
        {CaptureState::DeviceDegraded, false},
    };
    for (const auto& c : cases) {
        ModelChangeHost host;
        host.set_capture_state(c.state);
        EXPECT_EQ(host.load().at("canChange").get<bool>(), c.allowed) << app::to_string(c.state);
        const auto reply = host.save("qwen");
        EXPECT_EQ(reply.ok, c.allowed) << app::to_string(c.state) << ": " << reply.body;
        if (!c.allowed) {
            EXPECT_EQ(reply.body, "Pause listening before changing the transcription model.");
            // The refusal has to come before any work: no model was activated and no settings file
            // was written.
            EXPECT_TRUE(host.session.runtime().activated().empty());
            EXPECT_FALSE(std::filesystem::exists(host.settings_path()));
        }
    }
}

TEST(SttPreferences, WithoutAConfigurationFolderNothingIsActivated) {
    ModelChangeHost host;
    // An empty path stands for a run without a configuration folder. Since the choice could not be
    // kept, the save has to refuse before it activates a model, which the empty list of
    // activations confirms.
    host.session.settings().settings.lock()->settings_path.reset();
    const auto reply = host.save("qwen");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body,
              "this run has no configuration directory, so the transcription model cannot be "
              "saved");
    EXPECT_TRUE(host.session.runtime().activated().empty());
}

TEST(SttPreferences, AModelThatCannotBeActivatedIsNeverStored) {
    ModelChangeHost host(static_cast<int>(Pilot::Qwen));
    // The scripted result has no effective model and no notice, only an issue. Installing Qwen
    // alone makes the inspection in the later load() agree that Automatic has nothing to run.
    host.session.runtime().script_activation(
        SttPreference::Automatic,
        {std::nullopt, std::nullopt, "the recommended Nemotron model is unavailable: missing"});
    host.session.settings().settings.lock()->settings_issue = "bad key";

    const auto reply = host.save("automatic");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, kNotLoaded);
    EXPECT_NE(host.session.host().log().err().find(
                  "[stt] requested model activation failed before hand-off: the recommended "
                  "Nemotron model is unavailable: missing: the fake runtime refused"),
              std::string::npos)
        << host.session.host().log().err();
    EXPECT_FALSE(std::filesystem::exists(host.settings_path()));
    const auto payload = host.load();
    EXPECT_EQ(payload.at("effective"), nullptr);
    // The failed save left the settings issue in place, so it still leads the joined text. A
    // successful save clears it, as the Parakeet test below shows.
    EXPECT_EQ(payload.at("issue").get<std::string>().rfind(
                  "bad key; the recommended Nemotron model is unavailable: ", 0),
              0u);
}

// Two views of the selection differ here on purpose. The payload's `effective` follows the
// installed files and stays "parakeet", while the log line follows the activation and names
// Nemotron. The notice links the two, because inspecting complete files would give no fallback
// reason.
TEST(SttPreferences, ParakeetWhoseRuntimeFailsIsStoredWithNemotronRunning) {
    ModelChangeHost host;
    const std::string notice =
        "parakeet could not initialize its installed runtime. Nemotron is selected as the "
        "fallback.";
    // The activation succeeds with Nemotron in place of the requested model and gives the notice
    // as its reason. With no issue set the save goes through, and what it stores is the request,
    // not the fallback.
    host.session.runtime().script_activation(SttPreference::Parakeet,
                                             {SttPreference::Nemotron, notice, std::nullopt});
    host.session.settings().settings.lock()->settings_issue = "bad key";

    const auto reply = host.save("parakeet");
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto payload = nlohmann::json::parse(reply.body);
    EXPECT_EQ(payload.at("requested"), "parakeet");
    EXPECT_EQ(payload.at("effective"), "parakeet");  // the files are there
    EXPECT_EQ(payload.at("fallbackReason"), notice);
    EXPECT_EQ(payload.at("active"), nullptr);
    EXPECT_EQ(payload.at("issue"), nullptr);
    EXPECT_EQ(host.stored_model(), "parakeet");
    // No session is there to take over an engine, so one loaded to try the model must be gone once
    // the save has answered.
    EXPECT_EQ(host.session.runtime().live_engines->load(), 0);
    const std::string out = host.session.host().log().out();
    EXPECT_NE(out.find("[stt] " + notice), std::string::npos) << out;
    EXPECT_NE(out.find("[stt] requested Parakeet; effective Nemotron; selection saved"),
              std::string::npos)
        << out;
}

// The Paused status alone must not trigger a hand-off, which needs a live session. The save takes
// the path without a session: the preference changes in the file and in memory, but no capture
// thread is spawned and no state is published.
TEST(SttPreferences, PausedWithoutALiveSessionTouchesNoSession) {
    ModelChangeHost host;
    host.set_capture_state(CaptureState::Paused);
    const auto reply = host.save("qwen");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(host.stored_model(), "qwen");
    EXPECT_EQ(host.session.settings().settings.lock()->requested_model, SttPreference::Qwen);
    EXPECT_EQ(host.session.runtime().spawned.load(), 0);
    EXPECT_EQ(host.session.runtime().live_engines->load(), 0);
    EXPECT_TRUE(host.session.published().empty());
}

// The hand-off replaces the capture thread inside one session. The session stays active and its
// gate stays paused, while the generation and the number of spawned threads both go from 1 to 2.
TEST(ModelHandoff, APausedSessionGoesOnPausedWithTheNewModel) {
    ModelChangeHost host;
    host.session.runtime().active_kind = SttPreference::Nemotron;
    ASSERT_NO_FATAL_FAILURE(host.start_paused());
    host.session.settings().settings.lock()->settings_issue = "bad key";

    const auto reply = host.save("qwen");
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto payload = nlohmann::json::parse(reply.body);
    EXPECT_EQ(payload.at("active"), "qwen");
    EXPECT_EQ(payload.at("issue"), nullptr);
    EXPECT_TRUE(payload.at("canChange").get<bool>());

    auto& state = host.session.state();
    // The retiring pipeline announces nothing; the new one opens paused.
    ASSERT_TRUE(host.session.wait_published(3));
    EXPECT_EQ(host.session.published(), (std::vector<std::string>{"running", "paused", "paused"}));
    EXPECT_EQ(host.session.call("capture_state").body, R"({"state":"paused","failure":null})");
    EXPECT_TRUE(state.session_active->load());
    EXPECT_TRUE(state.capture_gate->paused.load());
    // The old thread had to be stopped for the hand-off, so the gate must be open to the new one
    // again. A `stopped` left set would end the new loop at once.
    EXPECT_FALSE(state.capture_gate->stopped.load());
    EXPECT_FALSE(state.model_handoff_active->load());
    EXPECT_EQ(state.session_generation->load(), 2u);
    EXPECT_EQ(host.session.runtime().spawned.load(), 2);
    EXPECT_EQ(host.stored_model(), "qwen");
    const std::string out = host.session.host().log().out();
    EXPECT_NE(out.find("[app] paused model hand-off: retiring pipeline stopped; session preserved"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[app] STT session ready: explicit local qwen"), std::string::npos) << out;
    EXPECT_NE(out.find("[stt] requested Qwen; effective Qwen; selection saved"), std::string::npos);

    // Resuming goes through the ordinary command, which shows that the hand-off left nothing
    // behind that blocks it and that the gate now belongs to the new pipeline.
    ASSERT_TRUE(host.session.call("resume_capture").ok);
    EXPECT_EQ(host.session.published().back(), "running");
}

TEST(ModelHandoff, AStopDuringTheHandoffRestoresThePreferenceAndEndsTheSession) {
    ModelChangeHost host;
    host.session.runtime().active_kind = SttPreference::Nemotron;
    // Nemotron is stored explicitly, in the file and in memory, so that the restored value can be
    // told apart from the default "automatic".
    ASSERT_TRUE(
        app::save_transcription_preferences(host.settings_path(), {SttPreference::Nemotron}));
    host.session.settings().settings.lock()->requested_model = SttPreference::Nemotron;
    ASSERT_NO_FATAL_FAILURE(host.start_paused());
    // Keeps the retiring capture thread from ending, so the hand-off is still waiting for it when
    // the stop arrives. It is set only once the session is paused and before the save begins.
    host.session.runtime().hold_loop_end = true;

    // The save blocks until the held thread ends, so it needs a thread of its own while this one
    // sends the stop.
    auto change = std::async(std::launch::async, [&] { return host.save("qwen"); });
    auto& state = host.session.state();
    // The stop must not be sent earlier: before the flag is set it would be an ordinary stop of a
    // paused session and not one during a hand-off.
    ASSERT_TRUE(wait_until([&] { return state.model_handoff_active->load(); }));
    ASSERT_TRUE(host.session.call("stop_capture").ok);
    // Released only after the stop was accepted. The other way round, the hand-off could finish
    // first and leave a running session with Qwen.
    host.session.runtime().hold_loop_end = false;

    const auto reply = change.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body,
              "The session was stopped during the model change. The previous preference was "
              "restored; start a new session to grant consent again.");
    EXPECT_EQ(host.session.published().back(), "stopped");
    EXPECT_EQ(host.session.call("capture_state").body, R"({"state":"stopped","failure":null})");
    EXPECT_FALSE(state.session_active->load());
    EXPECT_FALSE(state.model_handoff_active->load());
    EXPECT_EQ(host.stored_model(), "nemotron");
    // Locked last, after all commands have answered, because the guard is held to the end of the
    // test.
    auto locked = host.session.settings().settings.lock();
    EXPECT_EQ(locked->requested_model, SttPreference::Nemotron);
    EXPECT_EQ(locked->active_model, SttPreference::Nemotron);
}

TEST(ModelHandoff, ACaptureThreadHeldPastTheWaitRestoresThePreviousPreference) {
    ModelChangeHost host;
    host.session.runtime().active_kind = SttPreference::Nemotron;
    ASSERT_NO_FATAL_FAILURE(host.start_paused());
    host.session.runtime().hold_loop_end = true;

    auto& session = host.session;
    // Called directly and not through the command, so that the test can pass its own short wait.
    // The held thread cannot end within it, so the timeout is certain.
    const auto changed = app::change_transcription_model(
        session.host().app(), session.state(), session.settings(),
        session.host().host().state<app::SessionRuntime>(), SttPreference::Qwen,
        app::HandoffWait{std::chrono::milliseconds(200), std::chrono::milliseconds(20)});
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(),
              "The paused transcription workers did not stop in time. The previous preference "
              "was restored and the current session is ending safely.");
    EXPECT_EQ(host.stored_model(), "automatic");
    // No settings file existed before the change, so its presence shows that a preference was
    // written, and the "automatic" read above that the old one was put back.
    EXPECT_TRUE(std::filesystem::exists(host.settings_path()));
    EXPECT_EQ(session.settings().settings.lock()->requested_model, SttPreference::Automatic);
    EXPECT_FALSE(session.state().model_handoff_active->load());

    // Once the thread ends, the session ends as for a stop.
    session.runtime().hold_loop_end = false;
    // The third state follows "running" and "paused". None was published for the failed hand-off
    // itself, as the thread was still held.
    ASSERT_TRUE(session.wait_published(3));
    EXPECT_EQ(session.published().back(), "stopped");
    // Polled separately because seeing "stopped" published does not mean that the flag is already
    // cleared.
    ASSERT_TRUE(wait_until([&] { return !session.state().session_active->load(); }));
}

TEST(ModelHandoff, ANewSessionThatCannotStartBringsThePreviousModelBackOrEndsTheSession) {
    struct Case {
        // How many of the next thread spawns fail. With 1 the new session fails and the previous
        // model starts again. With 2 that restart fails as well and the session ends.
        int failing_spawns;
        std::string reply;
        std::string last_state;
        bool session_kept;
    };
    const std::string cause =
        "the capture thread could not be started: Resource temporarily "
        "unavailable";
    const Case cases[] = {
        {1,
         fmt::format("The paused model hand-off failed: {}. The previous model and preference "
                     "remain active.",
                     cause),
         "paused", true},
        {2,
         fmt::format("The paused model hand-off failed: {0}. Restoring the previous model also "
                     "failed: {0}. The session ended safely.",
                     cause),
         "stopped", false},
    };
    for (const auto& c : cases) {
        ModelChangeHost host;
        host.session.runtime().active_kind = SttPreference::Nemotron;
        ASSERT_NO_FATAL_FAILURE(host.start_paused());
        host.session.settings().settings.lock()->active_model = SttPreference::Nemotron;
        // Set after start_paused(), since the first session's own spawn would otherwise use up a
        // failure.
        host.session.runtime().failing_spawns = c.failing_spawns;

        const auto reply = host.save("qwen");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.reply);
        EXPECT_EQ(host.session.published().back(), c.last_state);
        EXPECT_EQ(host.session.state().session_active->load(), c.session_kept);
        EXPECT_EQ(host.stored_model(), "automatic");
        // Both cases activate twice. The way back activates the previous preference, Automatic,
        // and not the model that was running, Nemotron.
        EXPECT_EQ(host.session.runtime().activated(),
                  (std::vector<SttPreference>{SttPreference::Qwen, SttPreference::Automatic}));
        auto locked = host.session.settings().settings.lock();
        EXPECT_EQ(locked->requested_model, SttPreference::Automatic);
        // The model stays recorded only if its session was brought back. The explicit
        // std::optional gives the two branches a common type, which a bare enum value and nullopt
        // would not have.
        EXPECT_EQ(locked->active_model,
                  c.session_kept ? std::optional(SttPreference::Nemotron) : std::nullopt);
    }
}

}  // namespace
}  // namespace tsl::test
