// The live worker: streams pushed frame by frame, finished at boundaries, the held sentence of a
// cut stream, invalid engine answers and the fail-closed end.
#include "common/log.h"
#include "app/pipeline/worker_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tsl::pipeline::test {
namespace {

using testing::ElementsAre;

// Without hooks a push answers nothing and a finish answers one final "words <n>" over the pushed
// span.
FakeScript live_script() {
    FakeScript script;
    script.kind = FakeKind::Live;
    return script;
}

// The 0-0 span differs from the boundaries in the tests, so the times expected on emitted segments
// have to come from the boundary and not from the engine's answer.
Result<std::vector<stt::Segment>> final_text(std::string text) {
    return std::vector<stt::Segment>{stt::Segment{true, std::move(text), 0, 0, stt::Speaker::User}};
}

// The cut at 330 must leave the engine untouched: both frames land in one stream, and the single
// finish covers 300 to 360.
TEST(LiveWorker, AVadCutKeepsTheStreamAndSpeechEndFinishesItOnce) {
    log::Capture logs;
    WorkerRun run;
    run.queue_audio(audio_of(480, 300));
    run.queue_boundary(BoundaryReason::VadCut, 300, 330);
    run.queue_audio(audio_of(480, 330));
    run.queue_boundary(BoundaryReason::SpeechEnd, 300, 360);
    run.run_live_worker(live_script());

    ASSERT_EQ(run.segments.size(), 1u);
    const auto& sunk = run.segments[0];
    EXPECT_EQ(sunk.segment, (stt::Segment{true, "words 1", 300, 360, stt::Speaker::User}));
    EXPECT_EQ(sunk.timing.segment_token, 42u);
    EXPECT_EQ(sunk.timing.vad_flush_monotonic_ns, 1000u);
    EXPECT_GT(sunk.timing.stt_started_monotonic_ns, 0u);
    // Equality is allowed because the fake answers at once and both clock readings may be the
    // same.
    EXPECT_LE(sunk.timing.stt_started_monotonic_ns, sunk.timing.stt_final_monotonic_ns);
    // The cut leaves no trace between the two pushes. The first reset follows the finished stream
    // and the second is the worker's shutdown reset.
    EXPECT_THAT(run.record->calls(),
                ElementsAre("push 300-330 480", "push 330-360 480", "finish", "reset", "reset"));
    // Neither a pushed frame nor an emitted segment writes a line.
    EXPECT_EQ(logs.out(), "[app] User live STT worker finished\n");
    EXPECT_EQ(logs.err(), "");
}

TEST(LiveWorker, BoundariesThatCannotFinishResetAndEmitNothing) {
    struct Case {
        const char* name;
        bool audio_first;
        BoundaryReason reason;
        bool overrun;
    };
    // Three ways to lose the finish: an overrun voids a boundary that would otherwise finish the
    // stream, an echo discards the audio, and a boundary with nothing pushed has nothing to
    // finish.
    constexpr Case kCases[] = {
        {"overrun speech end", true, BoundaryReason::SpeechEnd, true},
        {"overrun stream limit", true, BoundaryReason::StreamLimit, true},
        {"echo", true, BoundaryReason::Echo, false},
        {"speech end without audio", false, BoundaryReason::SpeechEnd, false},
        {"stream limit without audio", false, BoundaryReason::StreamLimit, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WorkerRun run;
        if (c.audio_first) {
            run.queue_audio(audio_of(480, 0));
        }
        run.queue_boundary(c.reason, 0, 30, 0, c.overrun);
        run.run_live_worker(live_script());
        EXPECT_TRUE(run.segments.empty());
        EXPECT_EQ(run.record->count("finish"), 0u);
        // One reset for the boundary and one at shutdown, even when no audio came first.
        EXPECT_EQ(run.record->count("reset"), 2u);
    }
}

// The first answer is split after its second-to-last sentence end: "Erster Satz." goes out with
// the first boundary's span, and "Zweiter Satz. Dritter" is held until the next finish supplies
// "und Ende.".
TEST(LiveWorker, AStreamLimitEmitsCompleteSentencesAndHoldsTheLastOne) {
    WorkerRun run;
    FakeScript script = live_script();
    script.finish = [](int call) {
        // Call 1 is the finish at the stream limit, call 2 the one at speech end.
        return final_text(call == 1 ? "Erster Satz. Zweiter Satz. Dritter" : "und Ende.");
    };
    run.queue_audio(audio_of(480, 1000));
    run.queue_boundary(BoundaryReason::StreamLimit, 1000, 21000);
    run.queue_audio(audio_of(480, 21000));
    run.queue_boundary(BoundaryReason::SpeechEnd, 21000, 23000);
    run.run_live_worker(script);

    ASSERT_EQ(run.segments.size(), 2u);
    EXPECT_EQ(run.segments[0].segment,
              (stt::Segment{true, "Erster Satz.", 1000, 21000, stt::Speaker::User}));
    // The held text starts where the emitted part ended.
    EXPECT_EQ(run.segments[1].segment, (stt::Segment{true, "Zweiter Satz. Dritter und Ende.", 21000,
                                                     23000, stt::Speaker::User}));
}

// "Wir gehen in die." is a single sentence, so the stream limit emits nothing and holds all of it.
// The join then drops the full stop after the continuation word "die", and the segment starts at
// 500 rather than 20500 because none of the earlier stream was emitted.
TEST(LiveWorker, HeldTextWithoutAnEmissionKeepsTheStreamStart) {
    WorkerRun run;
    FakeScript script = live_script();
    script.finish = [](int call) { return final_text(call == 1 ? "Wir gehen in die." : "Stadt."); };
    run.queue_audio(audio_of(480, 500));
    run.queue_boundary(BoundaryReason::StreamLimit, 500, 20500);
    run.queue_audio(audio_of(480, 20500));
    run.queue_boundary(BoundaryReason::SpeechEnd, 20500, 21000);
    run.run_live_worker(script);
    ASSERT_EQ(run.segments.size(), 1u);
    EXPECT_EQ(run.segments[0].segment,
              (stt::Segment{true, "Wir gehen in die Stadt.", 500, 21000, stt::Speaker::User}));
}

TEST(LiveWorker, APushAnsweredWithAFinalDiscardsTheStreamUntilTheNextBoundary) {
    WorkerRun run;
    FakeScript script = live_script();
    script.push = [](const stt::Utterance& u, int call) -> Result<std::vector<stt::Segment>> {
        // A live engine may answer a push only with an empty batch here; a final before any
        // boundary counts as an invalid batch and spoils the stream.
        if (call == 1) {
            return std::vector<stt::Segment>{
                stt::Segment{true, "early", u.start_ms, u.end_ms, stt::Speaker::User}};
        }
        return std::vector<stt::Segment>{};
    };
    run.queue_audio(audio_of(480, 0));
    run.queue_audio(audio_of(480, 30));  // dropped: discarding
    run.queue_boundary(BoundaryReason::SpeechEnd, 0, 60);
    run.queue_audio(audio_of(480, 600));
    run.queue_boundary(BoundaryReason::SpeechEnd, 600, 630);
    run.run_live_worker(script);
    EXPECT_EQ(run.counters->invalid_batches.load(), 1u);
    // The first reset answers the invalid batch, and the second comes from the boundary at 60,
    // which also ends the discarding. The frame at 30 leaves no line. The frame at 600 then opens
    // a normal stream, with its finish, reset and shutdown reset.
    EXPECT_THAT(run.record->calls(), ElementsAre("push 0-30 480", "reset", "reset",
                                                 "push 600-630 480", "finish", "reset", "reset"));
    ASSERT_EQ(run.segments.size(), 1u);
    EXPECT_EQ(run.segments[0].segment.start_ms, 600u);
}

TEST(LiveWorker, AForeignFrameIsNeverPushed) {
    WorkerRun run;
    // The worker serves the user speaker, so the other speaker's frame is refused and the boundary
    // after it finds an empty stream.
    run.queue_audio(audio_of(480, 0, stt::Speaker::Other));
    run.queue_boundary(BoundaryReason::SpeechEnd, 0, 30);
    run.run_live_worker(live_script());
    EXPECT_EQ(run.record->count("push"), 0u);
    EXPECT_TRUE(run.segments.empty());
}

// Errors reported by the engine count as stt_errors, while answers that arrive but are empty or
// belong to the other speaker count as invalid_batches. Each case expects just one of the two
// counters to move.
TEST(LiveWorker, EngineFailuresCostOnlyTheCurrentStream) {
    struct Case {
        const char* name;
        FakeScript script;
        const char* err;
        std::uint64_t stt_errors;
        std::uint64_t invalid_batches;
    };
    FakeScript failing_push = live_script();
    failing_push.push = [](const stt::Utterance&, int) -> Result<std::vector<stt::Segment>> {
        return fail("socket closed");
    };
    FakeScript failing_finish = live_script();
    failing_finish.finish = [](int) -> Result<std::vector<stt::Segment>> {
        return fail("stream lost");
    };
    FakeScript empty_finish = live_script();
    empty_finish.finish = [](int) {
        return Result<std::vector<stt::Segment>>(std::vector<stt::Segment>{});
    };
    FakeScript foreign_finish = live_script();
    foreign_finish.finish = [](int) {
        return Result<std::vector<stt::Segment>>(
            std::vector<stt::Segment>{stt::Segment{true, "x", 0, 30, stt::Speaker::Other}});
    };
    const Case kCases[] = {
        {"push", failing_push, "[app] User live STT push failed: socket closed\n", 1, 0},
        {"finish", failing_finish, "[app] User live STT finish failed: stream lost\n", 1, 0},
        {"empty batch", empty_finish, "[app] User invalid live STT endpoint batch suppressed\n", 0,
         1},
        {"other speaker's batch", foreign_finish,
         "[app] User invalid live STT endpoint batch suppressed\n", 0, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        log::Capture logs;
        WorkerRun run;
        run.queue_audio(audio_of(480, 0));
        run.queue_boundary(BoundaryReason::SpeechEnd, 0, 30);
        run.run_live_worker(c.script);
        EXPECT_TRUE(run.segments.empty());
        // The whole error output is compared, so the boundary that follows a failed push must not
        // add a second line.
        EXPECT_EQ(logs.err(), c.err);
        EXPECT_EQ(run.counters->stt_errors.load(), c.stt_errors);
        EXPECT_EQ(run.counters->invalid_batches.load(), c.invalid_batches);
        // No loss is counted: the worker survives these failures, unlike a failed reset.
        EXPECT_EQ(run.counters->worker_losses.load(), 0u);
    }
}

TEST(LiveWorker, AFailedResetEndsTheWorker) {
    log::Capture logs;
    WorkerRun run;
    FakeScript script = live_script();
    // Fails on every call, so the reset at shutdown fails as well as the queued one.
    script.reset = [](int) -> Status { return fail("engine wedged"); };
    // Queued ahead of the audio, so the worker ends before it reaches the frame and no push is
    // recorded.
    run.queue_reset();
    run.queue_audio(audio_of(480, 0));
    run.queue_boundary(BoundaryReason::SpeechEnd, 0, 30);
    run.run_live_worker(script);
    EXPECT_EQ(run.record->count("push"), 0u);
    EXPECT_EQ(logs.err(),
              "[app] User live STT worker failed closed: engine wedged\n"
              "[app] User live STT shutdown reset failed: engine wedged\n");
    EXPECT_EQ(run.counters->worker_losses.load(), 1u);
    // Two failed resets give two errors, but the worker is lost only once.
    EXPECT_EQ(run.counters->stt_errors.load(), 2u);
}

TEST(LiveWorker, MessagesOfAnOldEpochOrWhilePausedAreRejected) {
    WorkerRun run;
    audio::set_capture_paused(run.gate, true);
    audio::set_capture_paused(run.gate, false);  // epoch 1
    // The last argument is the epoch a message carries. Both messages with epoch 0 are stale after
    // the pause and resume, and both with epoch 1 are current.
    run.queue_audio(audio_of(480, 0), 0);
    run.queue_boundary(BoundaryReason::SpeechEnd, 0, 30, 0);
    run.queue_audio(audio_of(480, 60), 1);
    run.queue_boundary(BoundaryReason::SpeechEnd, 60, 90, 1);
    run.run_live_worker(live_script());
    // Rejections count per message: the old audio frame and the old boundary make two.
    EXPECT_EQ(run.counters->epoch_rejections.load(), 2u);
    ASSERT_EQ(run.segments.size(), 1u);
    EXPECT_EQ(run.segments[0].segment.start_ms, 60u);
}

}  // namespace
}  // namespace tsl::pipeline::test
