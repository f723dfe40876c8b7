// The replay pipeline over the live capture loop with fake engines and no pacing: what reaches
// the evidence, the end order, queued utterances at a normal end and after a stop, a refused start,
// and that no transcript text is logged.
#include "app/pipeline/fake_engine.h"
#include "app/pipeline/loop_harness.h"
#include "common/log.h"
#include "replay/replay_pipeline.h"
#include "replay/replay_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tsl::replay {
namespace {

using pipeline::test::FakeScript;
using pipeline::test::make_fake_engine;
using pipeline::test::script_frames;
using pipeline::test::silence;
using pipeline::test::speech;

// Collects every log line of the test.
class LogCapture {
public:
    LogCapture()
        : previous_(log::set_sink([this](log::Stream, std::string_view line) {
              std::lock_guard lock(mutex_);
              text_ += std::string(line) + "\n";
          })) {}
    ~LogCapture() { log::set_sink(previous_); }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
    log::Sink previous_;
};

std::vector<ReplayFramePair> pairs_of(std::string_view user, std::string_view other) {
    const auto u = script_frames(user, audio::kMicrophoneSource);
    const auto o = script_frames(other, audio::kLoopbackSource);
    std::vector<ReplayFramePair> pairs;
    for (std::size_t k = 0; k < std::max(u.size(), o.size()); ++k) {
        ReplayFramePair pair;
        pair.user = k < u.size() ? u[k].samples : std::vector<float>(480, 0.0F);
        pair.other = k < o.size() ? o[k].samples : std::vector<float>(480, 0.0F);
        pair.start_ms = 30 * k;
        pair.end_ms = 30 * k + 30;
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

FakeScript slow_batch(std::chrono::milliseconds delay, std::string text = "secret words") {
    FakeScript script;
    script.text = std::move(text);
    script.transcribe = [delay, text = script.text](const stt::Utterance& u, int) {
        std::this_thread::sleep_for(delay);
        return Result<stt::Segment>(stt::Segment{true, text + ".", u.start_ms, u.end_ms, u.source});
    };
    return script;
}

struct ReplayResult {
    Status verdict;
    std::string evidence;
    std::string log;
};

ReplayResult replay_run(ReplayScenario scenario, std::string_view user, std::string_view other,
                        FakeScript u, FakeScript o,
                        std::chrono::nanoseconds pace = std::chrono::nanoseconds(0)) {
    LogCapture capture;
    ReplayPlan plan;
    plan.scenario = scenario;
    plan.pairs = pairs_of(user, other);
    std::ostringstream out;
    ReplayResult result;
    result.verdict =
        run_replay_plan(std::move(plan), "whisper",
                        make_fake_engine(std::move(u), stt::Speaker::User,
                                         std::make_shared<pipeline::test::FakeRecord>()),
                        make_fake_engine(std::move(o), stt::Speaker::Other,
                                         std::make_shared<pipeline::test::FakeRecord>()),
                        out, pace);
    result.evidence = out.str();
    result.log = capture.text();
    return result;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Three user utterances that reach the queue at once and an engine slower than the feeder: the
// queued ones are still transcribed when the channel closes.
TEST(ReplayPipeline, NormalEndTranscribesWhatIsStillQueued) {
    const std::string user = speech(15) + silence(25) + speech(15) + silence(25) + speech(15);
    const std::string other = silence(100) + speech(15);
    const ReplayResult r =
        replay_run(ReplayScenario::Short, user, other, slow_batch(std::chrono::milliseconds(60)),
                   slow_batch(std::chrono::milliseconds(0)));
    EXPECT_TRUE(r.verdict) << (r.verdict ? "" : r.verdict.error().message()) << r.evidence;
    EXPECT_TRUE(has(r.evidence, " user_finals=3 other_finals=1 punctuation_finals=4 "))
        << r.evidence;
    EXPECT_TRUE(has(r.evidence, " source_frames=115 eof_tail_frames=20 ")) << r.evidence;
    EXPECT_TRUE(has(r.evidence, " echo_drops=0 stopped=false")) << r.evidence;
    EXPECT_LT(r.log.find("[app] both STT workers finished"),
              r.log.find("[app] capture channel closed, exiting capture/STT loop"));
    EXPECT_TRUE(has(r.log, "[app] User transcript emitted (final; text redacted)")) << r.log;
    EXPECT_FALSE(has(r.log, "secret")) << r.log;
    EXPECT_FALSE(has(r.log, "capture state")) << r.log;
}

// The stop edge comes while the first utterance is transcribed and two more wait: those are
// discarded unheard, and the one in the engine lands after the stop as a rejected output. The
// stop comes halfway (at frame 150), long after the third release (near frame 94), so a loop that
// lags the feeder on a loaded machine has still released all three by then.
TEST(ReplayPipeline, StopDiscardsQueuedUtterances) {
    std::string user;
    for (int i = 0; i < 3; ++i) {
        user += speech(10) + silence(22);
    }
    user += silence(300 - user.size());
    const ReplayResult r = replay_run(ReplayScenario::Stop, user, silence(300),
                                      slow_batch(std::chrono::milliseconds(1500)), FakeScript{},
                                      std::chrono::milliseconds(5));
    EXPECT_TRUE(has(r.evidence, " stopped=true")) << r.evidence;
    EXPECT_TRUE(has(r.evidence, " eof_tail_frames=0 ")) << r.evidence;
    EXPECT_TRUE(has(r.log,
                    "[app] stop requested — capture stopped, 2 queued utterance(s) "
                    "discarded unheard"))
        << r.log;
    EXPECT_TRUE(has(r.log, "[app] stop complete — ")) << r.log;
    EXPECT_TRUE(has(r.evidence, " user_finals=0 ")) << r.evidence;
}

TEST(ReplayPipeline, PauseResumeFlushesOnceAndCountsEveryDroppedFrame) {
    // 90 pairs: paused before pair 30, resumed before pair 40; speech only after the resume.
    const std::string user = silence(45) + speech(15) + silence(30);
    const ReplayResult r = replay_run(ReplayScenario::PauseResume, user, silence(90), FakeScript{},
                                      FakeScript{}, std::chrono::milliseconds(1));
    EXPECT_TRUE(r.verdict) << (r.verdict ? "" : r.verdict.error().message()) << r.evidence;
    EXPECT_TRUE(has(r.evidence, " post_resume_finals=1 ")) << r.evidence;
    EXPECT_TRUE(has(r.evidence, " pause_epochs=1 ")) << r.evidence;
    EXPECT_TRUE(has(r.evidence, " gate_drops=20 ")) << r.evidence;
    EXPECT_TRUE(has(r.log, "[app] pause #1: ")) << r.log;
}

TEST(ReplayPipeline, EngineFailuresFailTheRunAfterTheEvidence) {
    FakeScript failing;
    failing.transcribe = [](const stt::Utterance&, int) {
        return Result<stt::Segment>(fail("engine broke"));
    };
    const ReplayResult r =
        replay_run(ReplayScenario::Short, speech(15) + silence(30),
                   silence(45) + speech(15) + silence(30), failing, FakeScript{});
    EXPECT_EQ(r.verdict.error().message(),
              "replay observed a native pipeline failure; see scalar evidence above");
    EXPECT_TRUE(has(r.evidence, " stt_errors=1 ")) << r.evidence;
}

TEST(ReplayPipeline, RefusedStartJoinsTheWorkersAndRecordsNothing) {
    LogCapture capture;
    ReplayPipelineArgs args;
    args.capture.pairs = pairs_of(speech(15), speech(15));
    args.capture.feeder->thread.emplace([] {});
    args.gate = args.capture.gate;
    auto evidence = std::make_shared<GuardedEvidence>();
    args.collector = ReplayCollector{evidence, args.gate, {}};
    args.user_engine = make_fake_engine(FakeScript{}, stt::Speaker::User,
                                        std::make_shared<pipeline::test::FakeRecord>());
    args.other_engine = make_fake_engine(FakeScript{}, stt::Speaker::Other,
                                         std::make_shared<pipeline::test::FakeRecord>());
    args.counters = pipeline::new_pipeline_counters();
    auto feeder = args.capture.feeder;
    const Status ran = run_replay_pipeline(std::move(args));
    EXPECT_EQ(ran.error().message(), "replay capture cannot be started twice");
    EXPECT_FALSE(join_replay_feeder(*feeder));
    EXPECT_EQ(evidence->evidence.finals + evidence->evidence.rejected_outputs, 0U);
    EXPECT_FALSE(has(capture.text(), "capture started")) << capture.text();
}

}  // namespace
}  // namespace tsl::replay
