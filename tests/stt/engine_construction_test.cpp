/*
 * Checks which speech engines get built for a given route, model file and consent, and what the
 * user is told about it. Real builders run against tiny model files written on the spot, and
 * log::Capture collects the lines they print. The first group works in a temporary working
 * directory, because model paths may be relative to it. The second group sets up a pilot
 * installation on disk and activates a preference in it, to see when Nemotron takes over. Error
 * texts are compared word for word, so a change of wording in the builders has to be made here
 * too.
 */
#include "stt/selection/engine_construction.h"

#include "common/log.h"
#include "scoped_env.h"
#include "support/process.h"
#include "stt_cloud/openai_realtime_stt.h"
#include "support/tiny_whisper_model.h"
#include "pilot_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace tsl::stt {
namespace {

// Set during static initialization, so the variable is in place before a test body builds an
// engine. setenv answers 0 on success, and the first test checks the flag.
const bool kConstructionFewThreads = setenv("TESSALINE_STT_THREADS", "2", 1) == 0;

// The language is left empty so that the tests can see the builder fill it in from its own
// argument. Names under .invalid are reserved and do not resolve.
const stt_cloud::CloudSttConfig kCloud{"wss://example.invalid/v1/realtime", "m", "sk-secret",
                                       std::nullopt};

// Compared with the whole captured output, hence the trailing newline. The url and the model 'm'
// come from kCloud, the key must not appear.
constexpr const char* kCloudActiveLine =
    "[stt] CLOUD STT ACTIVE — audio for this session is sent to wss://example.invalid/v1/realtime "
    "(model 'm'). This is the opt-in, consented path; on-device whisper.cpp is the default.\n";

// Runs the test body inside a fresh working directory.
class InTempDir : public testing::Test {
protected:
    // Remembers the old directory before switching, since the working directory belongs to the
    // whole process and would otherwise leak into later tests.
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // Leaves the directory while dir_ is still alive; the members are destroyed only after
    // TearDown has run.
    void TearDown() override { std::filesystem::current_path(previous_); }

    // Creates the parent folders first, because writing the file needs them. The path comes back
    // unchanged, so a relative one stays relative to the temporary directory.
    std::string tiny_model(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(test::write_tiny_whisper_model(path, test::tiny_model_saying("hello world")));
        return path;
    }

    test::TempDir dir_;
    std::filesystem::path previous_;
};

TEST_F(InTempDir, SpeakerEngineIsTheCloudsWhenConsentedElseWhisper) {
    log::Capture capture;
    // With neither a cloud configuration nor a model path there is nothing to build, and the
    // result is an error instead of an empty engine.
    const auto none = build_speaker_engine(std::nullopt, std::nullopt, "en");
    ASSERT_FALSE(none);
    EXPECT_EQ(render_joined(none.error()), "no on-device model was resolved for this session");

    const auto model = tiny_model("m/tiny.bin");
    // Both are given, and the cloud wins over the usable local model. The language "en" ends up in
    // the engine's configuration although kCloud has none.
    const auto cloud = build_speaker_engine(kCloud, model, "en");
    ASSERT_TRUE(cloud);
    const auto* realtime = dynamic_cast<const stt_cloud::OpenAiRealtimeStt*>(cloud->get());
    ASSERT_NE(realtime, nullptr);
    EXPECT_EQ(realtime->config().language, "en");
    EXPECT_EQ(capture.out(), kCloudActiveLine);
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(capture.out().find("sk-secret"), std::string::npos);

    auto whisper = build_speaker_engine(std::nullopt, model, "en");
    ASSERT_TRUE(whisper);
    // 16000 samples from 0 to 1000 ms are one second at 16 kHz. The expected text is the one
    // tiny_model wrote into the model file.
    auto segment =
        (*whisper)->transcribe(Utterance{std::vector<float>(16000, 0.1f), 0, 1000, Speaker::Other});
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->text, "hello world");
    EXPECT_TRUE(kConstructionFewThreads);
}

TEST_F(InTempDir, ExplicitWhisperPreloadFailureNamesTheRoute) {
    // The fresh working directory holds no absent.bin, so the preload itself fails. The report
    // lists the causes from the outside in, ending with the system's own message.
    const auto built =
        build_explicit_engines({"absent.bin", std::nullopt, LocalCandidate::Whisper}, "de");
    ASSERT_FALSE(built);
    EXPECT_EQ(render_report(built.error()),
              "Error: preloading explicit local 'whisper' candidate; no cloud fallback was "
              "attempted\n\nCaused by:\n"
              "    0: preloading 1 STT speaker session\n"
              "    1: loading whisper model 'absent.bin'\n"
              "    2: cannot read the file: No such file or directory");

    // The second field, the runtime path, is empty. There is no m.bin here either, yet the error
    // speaks of the runtime, so that is what gets reported first.
    const auto qwen = build_explicit_engines({"m.bin", std::nullopt, LocalCandidate::Qwen}, "de");
    ASSERT_FALSE(qwen);
    EXPECT_EQ(qwen.error().message(),
              "explicit Qwen candidate has no runtime path; no cloud or Whisper fallback will be "
              "used");
}

TEST_F(InTempDir, ExplicitRouteIsLabelledAndPreloaded) {
    const auto model = tiny_model("m/tiny.bin");
    log::Capture capture;
    auto prepared = prepare_local_stt(ExplicitRoute{{model, std::nullopt, LocalCandidate::Whisper}},
                                      "de", std::nullopt);
    ASSERT_TRUE(prepared) << render_report(prepared.error());
    EXPECT_EQ(prepared->label, "explicit local whisper");
    EXPECT_EQ(prepared->running_engine, stt::RunningEngine::Whisper);
    EXPECT_FALSE(prepared->fallback_notice);
    // Nothing has been transcribed yet, so this line in the log shows that the model was loaded
    // while the route was being prepared.
    EXPECT_NE(capture.out().find("[stt] whisper system info: "), std::string::npos);
}

TEST_F(InTempDir, WhisperRouteListsEveryPlaceItLooked) {
    // The bundle folder does not exist and the working directory is empty, so both candidates
    // fail. The message names them in search order, the bundle before the relative path.
    const auto prepared = prepare_local_stt(WhisperCloudRoute{}, "de", dir_ / "bundle");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(render_joined(prepared.error()),
              fmt::format("whisper model 'models/ggml-base.bin' not usable. Looked in — bundle "
                          "resource: {}/bundle/models/ggml-base.bin (not there); dev path, "
                          "relative to the working directory: models/ggml-base.bin (not there). "
                          "Reinstalling Tessaline restores the bundled model; in a source "
                          "checkout, fetch it once (~141 MB) with scripts/fetch-model",
                          dir_.path()));

    // With a cloud configuration the missing model is no error: the cloud goes on alone.
    const auto cloud = prepare_local_stt(WhisperCloudRoute{kCloud}, "de", std::nullopt);
    ASSERT_TRUE(cloud) << render_report(cloud.error());
    EXPECT_EQ(cloud->label, "consented cloud STT (no local model)");
    EXPECT_EQ(cloud->running_engine, stt::RunningEngine::Cloud);
}

TEST_F(InTempDir, BundlePathWithACharacterAboveUffffIsUsedBeforeTheWorkingDirectoryCopy) {
    // whisper.cpp opens the path's bytes, so a bundle folder named with any character serves.
    const std::string bundle = "bundle-\xF0\x9F\x98\x80";
    // A model is put in both places, so the path in the label tells which one was taken. With only
    // one file the test could not show the order.
    tiny_model(bundle + "/models/ggml-base.bin");
    tiny_model("models/ggml-base.bin");
    const auto prepared = prepare_local_stt(WhisperCloudRoute{}, "de", dir_ / bundle);
    ASSERT_TRUE(prepared) << render_report(prepared.error());
    EXPECT_EQ(prepared->label,
              "automatic Whisper/cloud (model " + (dir_ / bundle) + "/models/ggml-base.bin" + ")");
    EXPECT_EQ(prepared->running_engine, stt::RunningEngine::Whisper);
}

TEST_F(InTempDir, ConsentedCloudServesBothSpeakers) {
    log::Capture capture;
    auto engines = build_session_engines(kCloud, tiny_model("m/tiny.bin"), "de");
    ASSERT_TRUE(engines);
    // The same checks hold for both speakers: each engine must be the cloud one, even though a
    // loadable local model was passed in.
    for (const auto* engine : {engines->user.get(), engines->other.get()}) {
        const auto* realtime = dynamic_cast<const stt_cloud::OpenAiRealtimeStt*>(engine);
        ASSERT_NE(realtime, nullptr);
        EXPECT_EQ(realtime->config().language, "de");
    }
    EXPECT_NE(engines->user.get(), engines->other.get());
    // The notice appears twice because two engines are built, one for each speaker.
    EXPECT_EQ(capture.out(), std::string(kCloudActiveLine) + kCloudActiveLine);
    EXPECT_EQ(capture.err(), "");
}

}  // namespace
}  // namespace tsl::stt

namespace tsl::stt {
namespace {

// A pilot root with our runtimes, a tiny Nemotron model that loads (or not), and Qwen and
// Parakeet model files that verify against their pins but are no models at all.
struct ActivationRoot {
    // The order of the members matters: they are initialized as declared, and root is made from
    // dir.path().
    test::TempDir dir;
    test::PilotRoot root;
    PilotInstallation installation;

    explicit ActivationRoot(bool nemotron_loads)
        : root(test::PilotRoot::make(std::filesystem::path(dir.path()) / "stt",
                                     TSL_NEMO_RUNTIME_FILE, TSL_AUDIOCPP_RUNTIME_FILE)) {
        // Written before pins() is called below, so the pins are taken with the model already in
        // place. Without it the file stays as PilotRoot::make left it.
        if (nemotron_loads) {
            EXPECT_TRUE(test::write_tiny_whisper_model(root.nemotron_model().string(),
                                                       test::tiny_model_saying("hello world")));
        }
        installation = PilotInstallation{{root.root}, root.pins()};
    }
};

TEST(PreferenceActivation, AQwenOrParakeetBuildThatFailsFallsBackToNemotronOnce) {
    struct Case {
        stt::SttPreference requested;
        bool nemotron_loads;
        std::optional<std::string> notice;  // none: the activation fails
    };
    // The first two cases fall back and succeed, the third falls back and fails as well, and the
    // last one fails without the fallback line being logged.
    const Case cases[] = {
        {stt::SttPreference::Parakeet, true,
         "parakeet could not initialize its installed runtime. Nemotron is selected as the "
         "fallback."},
        {stt::SttPreference::Qwen, true,
         "qwen could not initialize its installed runtime. Nemotron is selected as the "
         "fallback."},
        {stt::SttPreference::Qwen, false, std::nullopt},
        {stt::SttPreference::Automatic, false, std::nullopt},
    };
    constexpr std::string_view kTrying =
        "[stt] requested Pilot runtime failed identity/model activation; trying Nemotron: ";
    for (const auto& c : cases) {
        const std::string name =
            fmt::format("{} (nemotron loads: {})", stt::to_string(c.requested), c.nemotron_loads);
        // Built anew for each case, like the capture, so that files and log lines of one case
        // cannot satisfy the checks of the next.
        ActivationRoot fixture(c.nemotron_loads);
        log::Capture capture;
        auto activated = activate_stt_preference(fixture.installation, c.requested, "en");
        // The line is expected for the Qwen case in which Nemotron fails too: it reports the
        // attempt, not its success.
        const bool fell_back = capture.err().find(kTrying) != std::string::npos;
        EXPECT_EQ(fell_back, c.requested != stt::SttPreference::Automatic) << name << capture.err();
        if (!c.notice) {
            EXPECT_FALSE(activated) << name;
            continue;
        }
        ASSERT_TRUE(activated) << name << ": " << render_joined(activated.error());
        EXPECT_EQ(activated->label, "explicit local nemotron") << name;
        // The requested preference is kept next to the effective one, so a fallback does not
        // overwrite what was asked for.
        EXPECT_EQ(activated->selection.requested, c.requested) << name;
        EXPECT_EQ(activated->selection.effective, stt::SttPreference::Nemotron) << name;
        EXPECT_EQ(activated->selection.fallback_notice, c.notice) << name;
        EXPECT_TRUE(activated->engines.user->streams_live()) << name;
    }
}

}  // namespace
}  // namespace tsl::stt
