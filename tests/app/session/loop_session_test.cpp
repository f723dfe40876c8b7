// A session whose capture thread runs the real capture loop over a scripted capture, with fake
// engines: the loop publishes Running and, after the stop, Stopped; a capture that cannot open
// loses the session.
#include "app/session/capture_pipeline.h"
#include "app/session/session_start.h"
#include "app/session/session_test_host.h"
#include "common/monotonic_clock.h"

#include <gtest/gtest.h>

#include <string>

namespace tsl::test {
namespace {

/// Opens (or fails to), delivers no frame, pauses and resumes without complaint.
class ScriptedCapture final : public pipeline::LoopCapture {
public:
    explicit ScriptedCapture(bool opens) : opens_(opens) {}
    Status open(audio::FrameSink sink) override {
        if (!opens_) {
            return fail("no capture devices available (neither mic nor loopback)");
        }
        sink_ = std::move(sink);
        return {};
    }
    void pause() override {}
    Status rebuild() override { return {}; }
    void stop() override { sink_ = nullptr; }
    std::size_t open_stream_count() const override { return sink_ ? 2 : 0; }

private:
    bool opens_;
    audio::FrameSink sink_;
};

class LoopRuntime final : public app::SessionRuntime {
public:
    explicit LoopRuntime(bool capture_opens) : capture_opens_(capture_opens) {}
    std::shared_ptr<std::atomic<int>> live_engines = std::make_shared<std::atomic<int>>(0);

    Result<app::PreparedEngines> prepare_engines(app::AppHandle& /*app*/,
                                                 const app::EngineRequest& /*request*/) override {
        return app::PreparedEngines{"fake engines",
                                    std::make_unique<CountedEngine>(live_engines),
                                    std::make_unique<CountedEngine>(live_engines),
                                    std::nullopt,
                                    std::nullopt,
                                    std::nullopt};
    }
    Status run_capture_pipeline(app::CaptureThreadContext& context) override {
        return app::run_capture_pipeline(context,
                                         std::make_unique<ScriptedCapture>(capture_opens_));
    }

private:
    bool capture_opens_;
};

struct LoopSession {
    explicit LoopSession(bool capture_opens)
        : runtime(std::make_shared<LoopRuntime>(capture_opens)) {
        for (const char* name : kSessionVariables) {
            cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        }
        host.host().states().manage<app::SessionRuntime>(runtime);
    }
    std::vector<std::string> published() {
        std::vector<std::string> states;
        for (const auto& payload : host.host().payloads_of("capture-state")) {
            states.push_back(nlohmann::json::parse(payload).at("state").get<std::string>());
        }
        return states;
    }
    bool thread_ended() {
        return wait_until(
            [&] { return !host.state<app::AppState>().capture_thread_running->load(); });
    }
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    CommandTestHost host;
    std::shared_ptr<LoopRuntime> runtime;
};

TEST(LoopSession, TheLoopPublishesRunningAndAfterTheStopStopped) {
    LoopSession session(/*capture_opens=*/true);
    ASSERT_TRUE(session.host.call("start_capture").ok);
    ASSERT_TRUE(wait_until([&] { return !session.published().empty(); }));
    ASSERT_TRUE(session.host.call("pause_capture").ok);
    ASSERT_TRUE(session.host.call("resume_capture").ok);
    ASSERT_TRUE(session.host.call("stop_capture").ok);
    ASSERT_TRUE(session.thread_ended());
    ASSERT_TRUE(wait_until([&] { return session.published().size() >= 4; }));
    EXPECT_EQ(session.published(),
              (std::vector<std::string>{"running", "paused", "running", "stopped"}));
    EXPECT_FALSE(session.host.state<app::AppState>().session_active->load());
    // The workers dropped the engines when the loop joined them.
    EXPECT_TRUE(wait_until([&] { return session.runtime->live_engines->load() == 0; }));
    EXPECT_NE(session.host.log().out().find("[app] Headset mode: off — echo guard active\n"),
              std::string::npos);
}

TEST(LoopSession, ACaptureThatCannotOpenLosesTheSession) {
    LoopSession session(/*capture_opens=*/false);
    ASSERT_TRUE(session.host.call("start_capture").ok);
    ASSERT_TRUE(session.thread_ended());
    ASSERT_TRUE(wait_until([&] { return !session.published().empty(); }));
    EXPECT_EQ(session.host.host().payloads_of("capture-state"),
              std::vector<std::string>{R"({"state":"device-lost","failure":"audio-device"})"});
    EXPECT_TRUE(session.host.state<app::AppState>().device_lost->load());
    EXPECT_EQ(session.runtime->live_engines->load(), 0);
    EXPECT_TRUE(session.host.call("stop_capture").ok);
    EXPECT_EQ(session.published().back(), "stopped");
}

// The paused model hand-off opens its pipeline paused: the loop publishes Paused, and only a
// resume lets frames through.
TEST(LoopSession, ASessionOpenedPausedStaysPausedUntilAResume) {
    LoopSession session(/*capture_opens=*/true);
    auto& state = session.host.state<app::AppState>();
    auto prepared = session.runtime->prepare_engines(*session.host.app(), app::EngineRequest{});
    ASSERT_TRUE(prepared);
    const auto started = app::start_capture_session(
        session.host.app(), state, session.host.state<app::AudioSettingsState>(), session.runtime,
        app::SessionStart{std::move(prepared->user), std::move(prepared->other), "fake engines",
                          "auto", vad::VadConfig{}, monotonic_now_ns(), /*opened_paused=*/true});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_until([&] { return !session.published().empty(); }));
    EXPECT_EQ(session.published(), std::vector<std::string>{"paused"});
    EXPECT_TRUE(state.capture_gate->paused.load());
    EXPECT_NE(session.host.log().out().find(
                  "[app] capture opened paused for a transcription-model hand-off"),
              std::string::npos);
    ASSERT_TRUE(session.host.call("resume_capture").ok);
    EXPECT_FALSE(state.capture_gate->paused.load());
    ASSERT_TRUE(session.host.call("stop_capture").ok);
    ASSERT_TRUE(session.thread_ended());
    ASSERT_TRUE(wait_until([&] { return session.published().size() >= 3; }));
    EXPECT_EQ(session.published(), (std::vector<std::string>{"paused", "running", "stopped"}));
}

}  // namespace
}  // namespace tsl::test
