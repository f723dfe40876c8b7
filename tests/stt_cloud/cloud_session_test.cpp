// Activation of a cloud engine for one speaker: silently none without a configuration, the
// announcement (never the key) with one, the fall-back line when its runtime cannot be made.
#include "stt_cloud/cloud_session.h"
#include "stt_cloud/openai_realtime_stt.h"

#include "common/log.h"

#include <gtest/gtest.h>

namespace tsl::stt_cloud {
namespace {

// No language is set here, so the "de" found in the engine's configuration must come from the
// session argument.
const CloudSttConfig kConfig{"wss://realtime.example/v1/realtime", "gpt-realtime-whisper",
                             "sk-secret-key", std::nullopt};

TEST(CloudSession, ActivatesWithTheSessionLanguageAndAnnouncesItWithoutTheKey) {
    log::Capture capture;
    // No configuration is the normal on-device case: no engine and no output on either stream.
    EXPECT_EQ(open_cloud_session(std::nullopt, "de"), nullptr);
    EXPECT_EQ(capture.out() + capture.err(), "");

    const auto engine = open_cloud_session(kConfig, "de");
    ASSERT_NE(engine, nullptr);
    // The factory returns the general engine type, so the cast is needed to reach the
    // configuration.
    const auto* cloud = dynamic_cast<const OpenAiRealtimeStt*>(engine.get());
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->config().url, kConfig.url);
    EXPECT_EQ(cloud->config().api_key, kConfig.api_key);
    EXPECT_EQ(cloud->config().language, "de");
    // The whole output is compared, which also proves that the key is not printed.
    EXPECT_EQ(capture.out(),
              "[stt] CLOUD STT ACTIVE — audio for this session is sent to "
              "wss://realtime.example/v1/realtime (model 'gpt-realtime-whisper'). This is the "
              "opt-in, consented path; on-device whisper.cpp is the default.\n");
    EXPECT_EQ(capture.err(), "");
}

// The third argument replaces the maker of the runtime, so its failure can be forced.
TEST(CloudSession, ARuntimeThatCannotBeMadeKeepsTheSpeakerOnDevice) {
    log::Capture capture;
    const auto engine = open_cloud_session(kConfig, std::nullopt, []() -> Result<CloudRuntime> {
        return fail(Error("creating the asynchronous runtime").caused_by("no event queue"));
    });
    EXPECT_EQ(engine, nullptr);
    // The announcement must not appear before the runtime exists, or it would claim that audio is
    // sent while the speaker stays on-device.
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(),
              "[stt] cloud STT requested but could not be initialised (creating the asynchronous "
              "runtime: no event queue) — staying on-device\n");
}

}  // namespace
}  // namespace tsl::stt_cloud
