// The desktop session runtime through the command host, without a sound server: the default
// route's failure, a whisper model that cannot be loaded, and a session whose capture finds no
// device. Whole-program build only (whisper.cpp).
#include "app/session/device_session_runtime.h"
#include "app/session/session_test_host.h"
#include "support/process.h"
#include "support/tiny_whisper_model.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <string>

namespace tsl::test {
namespace {

constexpr std::string_view kFixedText =
    "The selected local transcription model could not be loaded. Open Settings to review its "
    "installation and fallback status.";

/// A command host with the desktop's session runtime and none of the session variables set.
struct DeviceSession {
    DeviceSession() {
        for (const char* name : kSessionVariables) {
            cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        }
        app::manage_device_session_runtime(host.host().states());
    }
    ~DeviceSession() {
        if (host.state<app::AppState>().session_active->load()) {
            (void)host.call("stop_capture");
        }
        (void)wait_until(
            [&] { return !host.state<app::AppState>().capture_thread_running->load(); });
    }
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    ScopedEnv threads{"TESSALINE_STT_THREADS", "1"};
    CommandTestHost host;
};

TEST(DeviceSession, DefaultRouteWithoutThePilotModelsAnswersTheFixedText) {
    // The default route resolves Nemotron over the build tree's stt folder, then the checkout's.
    if (std::filesystem::exists(std::string(TSL_BUILD_DIR) +
                                "/stt/models/nemotron-3.5-asr-streaming-0.6b.q8_0.gguf")) {
        GTEST_SKIP() << "scripts/fetch-model installed the pilot models here";
    }
    DeviceSession session;
    const auto reply = session.host.call("start_capture");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, kFixedText);
    const auto err = session.host.log().err();
    EXPECT_NE(err.find(fmt::format("[stt] nemotron resources at '{}/stt' are unavailable: "
                                   "nemotron model 'Nemotron 3.5 ASR streaming 0.6B Q8 GGUF "
                                   "(5359861c739e955e79d9a303bcbc70fb988958b1)' is missing at ",
                                   TSL_BUILD_DIR)),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[app] local STT startup failed: the recommended Nemotron model is "
                       "unavailable: The installed model or runtime is missing, incomplete, or "
                       "failed its integrity check. In a source checkout, scripts/fetch-model "
                       "installs the model files.\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(session.host.state<app::AppState>().session_active->load());
}

TEST(DeviceSession, WhisperModelThatCannotLoadAnswersTheFixedText) {
    DeviceSession session;
    TempDir dir;
    ScopedEnv candidate("TESSALINE_STT_CANDIDATE", "whisper");
    ScopedEnv model("TESSALINE_STT_MODEL_PATH", dir / "missing.bin");
    const auto reply = session.host.call("start_capture");
    EXPECT_EQ(reply.body, kFixedText);
    EXPECT_EQ(session.host.log().err().rfind(
                  "[app] local STT startup failed: preloading explicit local 'whisper' candidate; "
                  "no cloud fallback was attempted: preloading 1 STT speaker session: ",
                  0),
              0u)
        << session.host.log().err();
    EXPECT_FALSE(session.host.state<app::AppState>().session_active->load());
}

// No sound server outside the test environment: the start succeeds, then the capture thread
// finds no device and the session is lost until it is stopped.
TEST(DeviceSession, CaptureWithoutAnyDeviceIsLostAfterItsStart) {
    DeviceSession session;
    TempDir dir;
    ASSERT_TRUE(write_tiny_whisper_model(dir / "tiny.bin", tiny_model_saying("hello")));
    ScopedEnv candidate("TESSALINE_STT_CANDIDATE", "whisper");
    ScopedEnv model("TESSALINE_STT_MODEL_PATH", dir / "tiny.bin");
    const auto reply = session.host.call("start_capture");
    ASSERT_TRUE(reply.ok) << reply.body;
    auto& state = session.host.state<app::AppState>();
    ASSERT_TRUE(wait_until([&] { return state.device_lost->load(); }));
    ASSERT_TRUE(
        wait_until([&] { return !session.host.host().payloads_of("capture-state").empty(); }));
    EXPECT_EQ(session.host.host().payloads_of("capture-state"),
              std::vector<std::string>{R"({"state":"device-lost","failure":"audio-device"})"});
    const std::string out = session.host.log().out();
    EXPECT_NE(out.find("[app] STT session ready: explicit local whisper, language de, VAD 600ms "
                       "hangover/5000ms cap ("),
              std::string::npos);
    EXPECT_NE(out.find("[app] Headset mode: off — echo guard active\n"), std::string::npos);
    EXPECT_NE(session.host.log().err().find("[app] capture/STT pipeline stopped: no capture "
                                            "devices available (neither mic nor loopback)\n"),
              std::string::npos);
    EXPECT_EQ(session.host.call("start_capture").body,
              "the last session's audio pipeline has ended; stop it before starting a new one");
    EXPECT_TRUE(session.host.call("stop_capture").ok);
    EXPECT_FALSE(state.session_active->load());
}

}  // namespace
}  // namespace tsl::test
