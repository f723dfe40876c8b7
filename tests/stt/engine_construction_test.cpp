#include "stt/selection/engine_construction.h"

#include "common/log.h"
#include "scoped_env.h"
#include "support/process.h"
#include "support/tiny_whisper_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace tsl::stt {
namespace {

const bool kFewThreads = setenv("TESSALINE_STT_THREADS", "2", 1) == 0;

const stt_cloud::CloudSttConfig kCloud{"wss://example.invalid/v1/realtime", "m", "sk-secret",
                                       std::nullopt};

constexpr const char* kCloudFailureLine =
    "[stt] cloud STT requested but could not be initialised (starting the cloud transcription "
    "runtime: the cloud realtime client is not part of this build) — staying on-device\n";

// Runs the test body inside a fresh working directory.
class InTempDir : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    std::string tiny_model(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(test::write_tiny_whisper_model(path, test::tiny_model_saying("hello world")));
        return path;
    }

    test::TempDir dir_;
    std::filesystem::path previous_;
};

TEST_F(InTempDir, SpeakerEngineFallsBackFromCloudToWhisper) {
    log::Capture capture;
    const auto none = build_speaker_engine(std::nullopt, std::nullopt, "en");
    ASSERT_FALSE(none);
    EXPECT_EQ(render_joined(none.error()), "no on-device model was resolved for this session");

    const auto cloud_only = build_speaker_engine(kCloud, std::nullopt, "en");
    ASSERT_FALSE(cloud_only);
    EXPECT_EQ(render_joined(cloud_only.error()),
              "cloud STT was selected but could not be initialised, and no on-device model was "
              "resolved for this session — restart without the cloud consent to use whisper.cpp");
    EXPECT_EQ(capture.err(), kCloudFailureLine);
    EXPECT_EQ(capture.err().find("sk-secret"), std::string::npos);

    auto whisper = build_speaker_engine(kCloud, tiny_model("m/tiny.bin"), "en");
    ASSERT_TRUE(whisper);
    auto segment =
        (*whisper)->transcribe(Utterance{std::vector<float>(16000, 0.1f), 0, 1000, Speaker::Other});
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->text, "hello world");
    EXPECT_TRUE(kFewThreads);
}

TEST_F(InTempDir, ExplicitWhisperPreloadFailureNamesTheRoute) {
    const auto built =
        build_explicit_engines({"absent.bin", std::nullopt, LocalCandidate::Whisper}, "de");
    ASSERT_FALSE(built);
    EXPECT_EQ(render_report(built.error()),
              "Error: preloading explicit local 'whisper' candidate; no cloud fallback was "
              "attempted\n\nCaused by:\n"
              "    0: preloading 1 STT speaker session\n"
              "    1: loading whisper model 'absent.bin'\n"
              "    2: cannot read the file: No such file or directory");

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
    EXPECT_FALSE(prepared->fallback_notice);
    EXPECT_NE(capture.out().find("[stt] whisper system info: "), std::string::npos);
}

TEST_F(InTempDir, WhisperRouteListsEveryPlaceItLooked) {
    const auto prepared = prepare_local_stt(WhisperCloudRoute{}, "de", dir_ / "bundle");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(render_joined(prepared.error()),
              fmt::format("whisper model 'models/ggml-base.bin' not usable. Looked in — bundle "
                          "resource: {}/bundle/models/ggml-base.bin (not there); dev path, "
                          "relative to the working directory: models/ggml-base.bin (not there). "
                          "Reinstalling Tessaline restores the bundled model; in a source "
                          "checkout, fetch it once (~141 MB) with scripts/fetch-model",
                          dir_.path()));

    // With a cloud configuration the missing model is no error: the cloud goes on alone, and
    // here fails to start.
    const auto cloud = prepare_local_stt(WhisperCloudRoute{kCloud}, "de", std::nullopt);
    ASSERT_FALSE(cloud);
    EXPECT_EQ(
        cloud.error().message().rfind("cloud STT was selected but could not be initialised", 0),
        0u);
}

TEST_F(InTempDir, UnusableBundlePathGivesWayToTheWorkingDirectoryCopy) {
    const std::string bundle = "bundle-\xF0\x9F\x98\x80";  // a character above U+FFFF
    tiny_model(bundle + "/models/ggml-base.bin");
    tiny_model("models/ggml-base.bin");
    auto prepared = prepare_local_stt(WhisperCloudRoute{}, "de", dir_ / bundle);
    ASSERT_TRUE(prepared) << render_report(prepared.error());
    EXPECT_EQ(prepared->label, "automatic Whisper/cloud (model models/ggml-base.bin)");

    std::filesystem::remove("models/ggml-base.bin");
    const auto unusable = prepare_local_stt(WhisperCloudRoute{}, "de", dir_ / bundle);
    ASSERT_FALSE(unusable);
    EXPECT_NE(unusable.error().message().find(
                  "/models/ggml-base.bin (found, but its path holds a character above U+FFFF, "
                  "which whisper.cpp's UTF-16 conversion cannot represent); dev path"),
              std::string::npos)
        << unusable.error().message();
}

TEST_F(InTempDir, CloudPairFallsBackToWhisperForBothSpeakers) {
    log::Capture capture;
    auto engines = build_session_engines(kCloud, tiny_model("m/tiny.bin"), "de");
    ASSERT_TRUE(engines);
    EXPECT_NE(dynamic_cast<WhisperStt*>(engines->user.get()), nullptr);
    EXPECT_NE(dynamic_cast<WhisperStt*>(engines->other.get()), nullptr);
    EXPECT_EQ(capture.err(), kCloudFailureLine);
}

}  // namespace
}  // namespace tsl::stt
