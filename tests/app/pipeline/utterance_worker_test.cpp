// The utterance worker: one segment per batch utterance, the piece boundaries and exactly-one-final
// rule of incremental engines, and the pause-epoch drops.
#include "common/log.h"
#include "app/pipeline/worker_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tsl::pipeline::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Leaves the gate running but one epoch further on, so that a worker spawned before it, and work
// tagged before it, are out of date.
void pause_and_resume(const audio::CaptureGate& gate) {
    audio::set_capture_paused(gate, true);
    audio::set_capture_paused(gate, false);
}

TEST(UtteranceWorker, EmitsTheBatchSegmentWithItsTimesAndTiming) {
    log::Capture logs;
    WorkerRun run;
    // At 16 samples a millisecond, 16000 samples last 1000 ms, hence the segment's 1000 to 2000.
    // The two zero fields of the timing are filled in by the worker; the token and the flush time
    // pass through.
    run.queue_utterance(audio_of(16000, 1000), 0, app::SegmentTiming{5, 100, 0, 0});
    run.run_utterance_worker({});

    ASSERT_EQ(run.segments.size(), 1u);
    const auto& sunk = run.segments[0];
    EXPECT_EQ(sunk.segment, (stt::Segment{true, "words 1", 1000, 2000, stt::Speaker::User}));
    EXPECT_EQ(sunk.timing.segment_token, 5u);
    EXPECT_EQ(sunk.timing.vad_flush_monotonic_ns, 100u);
    EXPECT_GT(sunk.timing.stt_started_monotonic_ns, 0u);
    EXPECT_LE(sunk.timing.stt_started_monotonic_ns, sunk.timing.stt_final_monotonic_ns);
    EXPECT_EQ(logs.out(),
              "[app] User transcribing 16000 samples (~1000ms)…\n"
              "[app] User transcript: words 1\n"
              "[app] User STT worker finished\n");
    // No reset after a successful utterance; one at the end.
    EXPECT_THAT(run.record->calls(), ElementsAre("transcribe 1000-2000 16000", "reset"));
}

TEST(UtteranceWorker, RedactedTranscriptsKeepTheirTextOutOfTheLog) {
    log::Capture logs;
    WorkerRun run;
    run.queue_utterance(audio_of(480, 0, stt::Speaker::Other));
    // The last argument turns redaction on. It concerns the log only: the sink still receives the
    // full text.
    run.run_utterance_worker({}, stt::Speaker::Other, true);
    ASSERT_EQ(run.texts(), std::vector<std::string>{"words 1"});
    EXPECT_THAT(logs.out(), HasSubstr("[app] Other transcript emitted (final; text redacted)\n"));
    EXPECT_THAT(logs.out(), Not(HasSubstr("words")));
}

TEST(UtteranceWorker, FeedsAnIncrementalEngineInPiecesOf3200Samples) {
    WorkerRun run;
    FakeScript script;
    script.kind = FakeKind::Incremental;
    // 7000 samples split into 3200 + 3200 + 600. A full piece covers 200 ms, so the last starts at
    // 1400; its end is 1000 + 7000 / 16 = 1437, the half millisecond being cut off.
    run.queue_utterance(audio_of(7000, 1000));
    run.run_utterance_worker(script);
    EXPECT_THAT(run.record->calls(),
                ElementsAre("reset", "push 1000-1200 3200", "push 1200-1400 3200",
                            "push 1400-1437 600", "finish", "reset"));
    ASSERT_EQ(run.segments.size(), 1u);
    EXPECT_EQ(run.segments[0].segment.text, "words 1");
}

TEST(UtteranceWorker, AnIncrementalUtteranceNeedsExactlyOneFinalAtTheEnd) {
    const stt::Segment partial{false, "par", 0, 30, stt::Speaker::User};
    const stt::Segment final_one{true, "fin", 0, 30, stt::Speaker::User};
    struct Case {
        const char* name;
        std::vector<stt::Segment> finish;
        const char* error;
    };
    // The last case has the right number of finals and fails on order alone, so its message
    // differs. Even there the valid final is not emitted: the events are judged as a whole before
    // anything reaches the sink.
    const Case kCases[] = {
        {"no final",
         {partial},
         "incremental STT session produced 0 final events; expected exactly one"},
        {"two finals",
         {final_one, final_one},
         "incremental STT session produced 2 final events; expected exactly one"},
        {"final then partial",
         {final_one, partial},
         "incremental STT session produced an event after its final event"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        log::Capture logs;
        WorkerRun run;
        FakeScript script;
        script.kind = FakeKind::Incremental;
        // The events come from finish, after all the audio was pushed, so the engine calls are the
        // same in each case and only the judging of the events differs.
        script.finish = [&](int) { return Result<std::vector<stt::Segment>>(c.finish); };
        run.queue_utterance(audio_of(480, 0));
        run.run_utterance_worker(script);
        EXPECT_TRUE(run.segments.empty());
        EXPECT_EQ(logs.err(), fmt::format("[app] transcribe session error: {}\n", c.error));
        EXPECT_EQ(run.counters->stt_errors.load(), 1u);
        // Reset after the error, then once more at the end.
        EXPECT_THAT(run.record->calls(),
                    ElementsAre("reset", "push 0-30 480", "finish", "reset", "reset"));
    }
}

TEST(UtteranceWorker, SkipsBlankTextSilentlyAndKeepsSurroundingWhiteSpace) {
    log::Capture logs;
    WorkerRun run;
    FakeScript script;
    script.transcribe = [](const stt::Utterance& u, int call) -> Result<stt::Segment> {
        // The first text is a space, a no-break space and a newline, so blank covers more than
        // ASCII white space. The second shows that the check does not trim what it lets through.
        return stt::Segment{true, call == 1 ? " \u00a0\n" : " hi ", u.start_ms, u.end_ms, u.source};
    };
    run.queue_utterance(audio_of(480, 0));
    run.queue_utterance(audio_of(480, 30));
    run.run_utterance_worker(script);
    EXPECT_EQ(run.texts(), std::vector<std::string>{" hi "});
    EXPECT_EQ(logs.err(), "");
}

TEST(UtteranceWorker, ANonFinalBatchSegmentIsSuppressed) {
    log::Capture logs;
    WorkerRun run;
    FakeScript script;
    script.transcribe = [](const stt::Utterance& u, int) -> Result<stt::Segment> {
        // A batch engine is expected to return a final segment. A partial one is dropped with a
        // log line instead of being passed on as if it were final.
        return stt::Segment{false, "half", u.start_ms, u.end_ms, u.source};
    };
    run.queue_utterance(audio_of(480, 0));
    run.run_utterance_worker(script);
    EXPECT_TRUE(run.segments.empty());
    EXPECT_EQ(logs.err(),
              "[app] User non-final transcript suppressed — the current webview accepts final "
              "segments only\n");
}

TEST(UtteranceWorker, AnOlderEpochIsDroppedWithAResetAndTheNewOneGoesOnWithoutOne) {
    log::Capture logs;
    WorkerRun run;
    pause_and_resume(run.gate);  // epoch 1; the worker was spawned at epoch 0
    run.queue_utterance(audio_of(480, 0), 0);
    run.queue_utterance(audio_of(480, 30), 1);
    run.run_utterance_worker({});
    EXPECT_EQ(run.texts(), std::vector<std::string>{"words 1"});
    EXPECT_EQ(run.segments[0].segment.start_ms, 30u);
    // The stale utterance causes the first reset, which moves the worker from epoch 0 to 1. The
    // second already matches, so it is transcribed with no further reset; the last reset is the
    // one at the worker's end.
    EXPECT_THAT(run.record->calls(), ElementsAre("reset", "transcribe 30-60 480", "reset"));
    EXPECT_THAT(logs.out(),
                HasSubstr("[app] User utterance dropped — paused before transcription started\n"));
    EXPECT_EQ(run.counters->epoch_rejections.load(), 1u);
}

TEST(UtteranceWorker, MeetingTheNewEpochFirstResetsBeforeTranscribing) {
    WorkerRun run;
    pause_and_resume(run.gate);
    run.queue_utterance(audio_of(480, 0), 1);
    run.run_utterance_worker({});
    EXPECT_THAT(run.record->calls(), ElementsAre("reset", "transcribe 0-30 480", "reset"));
    // Nothing was rejected: the utterance was current and only the worker's own epoch lagged
    // behind, which costs a reset but no work.
    EXPECT_EQ(run.counters->epoch_rejections.load(), 0u);
}

TEST(UtteranceWorker, ResetFailuresAreCountedAndLoggedAndTheWorkerGoesOn) {
    log::Capture logs;
    WorkerRun run;
    pause_and_resume(run.gate);
    FakeScript script;
    // Fails each time. This run resets twice, once on meeting epoch 1 and once at the end, which
    // gives the two log lines and the count of 2. The utterance between them is still transcribed.
    script.reset = [](int) -> Status { return fail(Error("busy").context("engine reset")); };
    run.queue_utterance(audio_of(480, 0), 1);
    run.run_utterance_worker(script);
    EXPECT_EQ(run.texts(), std::vector<std::string>{"words 1"});
    EXPECT_EQ(logs.err(),
              "[app] User STT reset after pause failed: engine reset: busy\n"
              "[app] User final STT reset failed: engine reset: busy\n");
    EXPECT_EQ(run.counters->stt_errors.load(), 2u);
}

TEST(UtteranceWorker, WorkQueuedWhilePausedIsNeverTranscribed) {
    WorkerRun run;
    // The gate stays paused, unlike after pause_and_resume. The utterance carries epoch 1, as work
    // queued after a first pause does, and is still dropped before the engine sees it; the drop
    // counts as an epoch rejection.
    audio::set_capture_paused(run.gate, true);
    run.queue_utterance(audio_of(480, 0), 1);
    run.run_utterance_worker({});
    EXPECT_TRUE(run.segments.empty());
    EXPECT_EQ(run.record->count("transcribe"), 0u);
    EXPECT_EQ(run.counters->epoch_rejections.load(), 1u);
}

TEST(UtteranceWorker, APauseDuringTranscriptionDropsTheTranscript) {
    log::Capture logs;
    WorkerRun run;
    FakeScript script;
    script.transcribe = [&run](const stt::Utterance& u, int) -> Result<stt::Segment> {
        // Pausing from inside the engine call puts the pause exactly between the check before
        // transcription and the one before emission, with no second thread and no timing to get
        // right.
        audio::set_capture_paused(run.gate, true);
        return stt::Segment{true, "late", u.start_ms, u.end_ms, u.source};
    };
    run.queue_utterance(audio_of(480, 0));
    run.run_utterance_worker(script);
    EXPECT_TRUE(run.segments.empty());
    EXPECT_THAT(logs.out(),
                HasSubstr("[app] User transcript dropped — paused during transcription\n"));
    EXPECT_EQ(run.counters->epoch_rejections.load(), 1u);
}

TEST(UtteranceWorker, AStopEndsTheWorkerAndDropsWhatIsBeingEmitted) {
    log::Capture logs;
    WorkerRun run;
    FakeScript script;
    script.transcribe = [&run](const stt::Utterance& u, int) -> Result<stt::Segment> {
        // The stop takes effect while the first utterance is in the engine. Its text is dropped,
        // and the second utterance, though already queued, is not transcribed: the worker does not
        // drain the queue after a stop.
        run.gate->stopped.store(true);
        return stt::Segment{true, "late", u.start_ms, u.end_ms, u.source};
    };
    run.queue_utterance(audio_of(480, 0));
    run.queue_utterance(audio_of(480, 30));
    run.run_utterance_worker(script);
    EXPECT_TRUE(run.segments.empty());
    EXPECT_EQ(run.record->count("transcribe"), 1u);
    EXPECT_THAT(
        logs.out(),
        HasSubstr("[app] User transcript dropped — session stopped during transcription\n"));
}

TEST(UtteranceWorker, ATranscriptionErrorCostsOnlyThatUtterance) {
    log::Capture logs;
    WorkerRun run;
    FakeScript script;
    script.transcribe = [](const stt::Utterance& u, int call) -> Result<stt::Segment> {
        // Calls count from 1, so only the first utterance fails. The error is logged with its
        // context in front of the cause, and the worker goes on to the next item.
        if (call == 1) {
            return fail(Error("decoder failed").context("whisper transcription failed"));
        }
        return stt::Segment{true, "second", u.start_ms, u.end_ms, u.source};
    };
    run.queue_utterance(audio_of(480, 0));
    run.queue_utterance(audio_of(480, 30));
    run.run_utterance_worker(script);
    EXPECT_EQ(run.texts(), std::vector<std::string>{"second"});
    EXPECT_EQ(logs.err(),
              "[app] transcribe session error: whisper transcription failed: decoder failed\n");
}

}  // namespace
}  // namespace tsl::pipeline::test
