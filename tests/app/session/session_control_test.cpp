// Pause, resume and stop of a listening session through the command host, on a fake session
// runtime whose capture thread runs until the gate is stopped.
#include "app/session/session_test_host.h"

#include <gtest/gtest.h>

#include <string>

namespace tsl::test {
namespace {

constexpr std::string_view kNotStarted = "capture has not been started";
constexpr std::string_view kPauseLine = "[app] pause requested — dropping frames from both sources";
constexpr std::string_view kResumeLine =
    "[app] resume requested — capture continues in the same session";
constexpr std::string_view kStopLine =
    "[app] stop requested — ending the session and wiping its buffers";

std::size_t count_of(const std::string& text, std::string_view line) {
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

TEST(SessionControl, WithoutASessionEveryCommandRefuses) {
    SessionTestHost session;
    auto& state = session.state();
    state.pending_handoff_generation = 7;
    EXPECT_EQ(session.call("pause_capture").body, kNotStarted);
    EXPECT_EQ(session.call("resume_capture").body,
              "wait for the provider connection to finish before resuming");
    EXPECT_EQ(session.call("stop_capture").body, kNotStarted);
    // The stop still asked a start in progress to refuse and cleared the pending hand-off.
    EXPECT_TRUE(state.stop_requested->load());
    EXPECT_EQ(state.pending_handoff_generation.load(), 0u);
    EXPECT_EQ(session.call("resume_capture").body, kNotStarted);
    EXPECT_FALSE(state.capture_gate->paused.load());
    EXPECT_FALSE(state.capture_gate->stopped.load());
    EXPECT_TRUE(session.published().empty());
}

TEST(SessionControl, PauseAndResumeRepublishWithOneLinePerRealChange) {
    SessionTestHost session;
    ASSERT_NO_FATAL_FAILURE(session.start_running());
    auto& gate = session.state().capture_gate;

    EXPECT_EQ(session.call("pause_capture").body, "null");
    EXPECT_EQ(session.call("pause_capture").body, "null");
    EXPECT_TRUE(gate->paused.load());
    EXPECT_EQ(gate->pause_epoch.load(), 1u);
    EXPECT_EQ(session.call("resume_capture").body, "null");
    EXPECT_EQ(session.call("resume_capture").body, "null");
    EXPECT_FALSE(gate->paused.load());

    EXPECT_EQ(session.published(),
              (std::vector<std::string>{"running", "paused", "paused", "running", "running"}));
    const std::string out = session.host().log().out();
    EXPECT_EQ(count_of(out, kPauseLine), 1u);
    EXPECT_EQ(count_of(out, kResumeLine), 1u);
    // The resume publishes before it opens the gate: what the capture loop announces once it
    // sees the gate open (the devices back after a rebuild) comes after it.
    const std::size_t paused_at = out.find(kPauseLine);
    const std::size_t published_at = out.find("[app] capture state: Running", paused_at);
    EXPECT_LT(published_at, out.find(kResumeLine, paused_at));
    EXPECT_EQ(session.call("capture_state").body, R"({"state":"running","failure":null})");
}

TEST(SessionControl, DegradedAndLostSessionsKeepTheirStoredFailure) {
    SessionTestHost session;
    ASSERT_NO_FATAL_FAILURE(session.start_running());
    auto& state = session.state();
    state.failure_kind->store(app::kFailureKindTranscription);
    state.device_degraded->store(true);
    EXPECT_TRUE(session.call("pause_capture").ok);
    EXPECT_TRUE(session.call("resume_capture").ok);
    state.device_lost->store(true);  // lost wins over degraded
    EXPECT_TRUE(session.call("pause_capture").ok);
    EXPECT_TRUE(session.call("resume_capture").ok);
    state.failure_kind->store(app::kFailureKindAudioDevice);
    EXPECT_TRUE(session.call("resume_capture").ok);
    EXPECT_EQ(session.published(),
              (std::vector<std::string>{"running", "paused", "device-degraded/transcription",
                                        "device-lost/transcription", "device-lost/transcription",
                                        "device-lost/audio-device"}));
}

TEST(SessionControl, PendingProviderHandOffBlocksResumeUntilAStop) {
    SessionTestHost session;
    ASSERT_NO_FATAL_FAILURE(session.start_running());
    auto& state = session.state();
    ASSERT_TRUE(session.call("pause_capture").ok);
    state.pending_handoff_generation = 3;

    EXPECT_EQ(session.call("resume_capture").body,
              "wait for the provider connection to finish before resuming");
    EXPECT_TRUE(state.capture_gate->paused.load());
    EXPECT_EQ(session.published().back(), "paused");

    EXPECT_TRUE(session.call("stop_capture").ok);
    EXPECT_EQ(state.pending_handoff_generation.load(), 0u);
    ASSERT_TRUE(wait_until([&] { return session.runtime().threads_done(); }));
    EXPECT_EQ(session.published().back(), "stopped");
}

TEST(SessionControl, TwoStopsWhileTheLoopRunsPublishStoppedOnceByTheLoop) {
    SessionTestHost session;
    ASSERT_TRUE(session.call("set_cloud_stt_consent", R"({"enabled":true})").ok);
    ASSERT_NO_FATAL_FAILURE(session.start_running());
    ASSERT_TRUE(session.call("pause_capture").ok);

    // The loop is held so that the second stop still finds the capture thread running.
    session.runtime().hold_loop_end = true;
    EXPECT_EQ(session.call("stop_capture").body, "null");
    EXPECT_EQ(session.call("stop_capture").body, "null");
    session.runtime().hold_loop_end = false;
    ASSERT_TRUE(wait_until([&] { return session.runtime().threads_done(); }));

    EXPECT_EQ(session.published(), (std::vector<std::string>{"running", "paused", "stopped"}));
    const std::string out = session.host().log().out();
    EXPECT_EQ(count_of(out, kStopLine), 1u);
    EXPECT_EQ(count_of(out, "[app] session ended — a new session needs consent again"), 1u);
    auto& state = session.state();
    EXPECT_FALSE(state.session_active->load());
    EXPECT_FALSE(state.capture_gate->paused.load());  // the session end reset the gate
    EXPECT_FALSE(state.capture_gate->stopped.load());
    EXPECT_EQ(session.call("capture_state").body, R"({"state":"stopped","failure":null})");
    // Pause and resume never start or end a session.
    EXPECT_EQ(session.call("pause_capture").body, kNotStarted);
    EXPECT_EQ(session.call("resume_capture").body, kNotStarted);
}

TEST(SessionControl, StopWithoutACaptureThreadEndsTheSessionAtOnce) {
    SessionTestHost session;
    session.runtime().pipeline = FakePipeline::FailToOpen;
    ASSERT_TRUE(session.call("start_capture").ok);
    ASSERT_TRUE(wait_until([&] { return session.runtime().threads_done(); }));
    ASSERT_TRUE(session.wait_published(1));

    EXPECT_EQ(session.call("stop_capture").body, "null");
    EXPECT_EQ(session.published(),
              (std::vector<std::string>{"device-lost/audio-device", "stopped"}));
    const std::string out = session.host().log().out();
    EXPECT_NE(out.find(std::string(kStopLine) +
                       "\n[app] stop requested — no capture thread left to observe it, ending "
                       "here\n[app] session ended — a new session needs consent again\n"),
              std::string::npos);
    auto& state = session.state();
    EXPECT_FALSE(state.session_active->load());
    EXPECT_FALSE(state.device_lost->load());
    EXPECT_FALSE(state.capture_gate->stopped.load());
}

TEST(SessionControl, PoisonedLocksRefuseResumeAndStop) {
    SessionTestHost session;
    ASSERT_NO_FATAL_FAILURE(session.start_running());
    auto& state = session.state();
    for (app::NamedLock* lock : {&state.provider_handoff_lock, &state.capture_transition_lock}) {
        try {
            auto held = lock->lock();
            throw std::runtime_error("a holder failed");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_EQ(session.call("resume_capture").body, "provider hand-off lock is poisoned");
    EXPECT_EQ(session.call("stop_capture").body, "capture transition lock is poisoned");
    EXPECT_FALSE(state.capture_gate->stopped.load());
    // Pause takes no lock.
    EXPECT_EQ(session.call("pause_capture").body, "null");
    // End the fake loop directly, as the stop cannot.
    state.capture_gate->stopped.store(true);
    ASSERT_TRUE(wait_until([&] { return session.runtime().threads_done(); }));
}

// Every command path that takes named locks, on one session state: the start (provider hand-off,
// transcription selection, capture startup, then capture transition), the consent (capture
// startup), resume (provider hand-off), stop (capture transition) and the capture thread's end
// (capture transition, then the publisher's mutexes), both after a stop and after a failed open.
// ThreadSanitizer, which records the order in which the mutexes are taken, reports any path that
// takes two of them the other way round as a lock-order inversion and fails this test.
TEST(SessionLocks, EveryPathNestsTheNamedLocksInOneOrder) {
    SessionTestHost session;
    ASSERT_TRUE(session.call("set_cloud_stt_consent", R"({"enabled":false})").ok);
    ASSERT_NO_FATAL_FAILURE(session.start_running());
    EXPECT_TRUE(session.call("start_capture").ok);
    EXPECT_TRUE(session.call("pause_capture").ok);
    EXPECT_TRUE(session.call("resume_capture").ok);
    EXPECT_FALSE(session.call("set_cloud_stt_consent", R"({"enabled":true})").ok);
    ASSERT_NO_FATAL_FAILURE(session.stop_and_wait());

    session.runtime().pipeline = FakePipeline::FailToOpen;
    ASSERT_TRUE(session.call("start_capture").ok);
    ASSERT_TRUE(wait_until([&] { return session.runtime().threads_done(); }));
    EXPECT_EQ(session.published().back(), "device-lost/audio-device");
    EXPECT_TRUE(session.call("stop_capture").ok);
    EXPECT_FALSE(session.state().session_active->load());
}

}  // namespace
}  // namespace tsl::test
