// The pieces of a benchmark run on plain values and scripted engines: the voice-activity cut of
// a sample, the drive of a segment, and the timing figures of segments, entries and the run.
#include "benchmark/entry_measurement.h"
#include "benchmark/segment_cut.h"
#include "benchmark/segment_drive.h"
#include "benchmark/segment_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tsl::benchmark {
namespace {

using stt::Segment;
using stt::Speaker;
using stt::Utterance;

// One character per 480-sample frame: '.' silence, 'a' 'b' 'c' a square wave at 0.1, 0.2 and
// 0.3 (a level that varies like speech); then `tail` silent samples.
std::vector<float> script_samples(std::string_view script, std::size_t tail = 0) {
    // At the 16 samples per millisecond that the expected times imply, one character is 30 ms, so
    // 20 characters of script are 600 ms.
    std::vector<float> samples;
    for (const char c : script) {
        const float level = c == 'a' ? 0.1f : c == 'b' ? 0.2f : c == 'c' ? 0.3f : 0.0f;
        for (std::size_t i = 0; i < 480; ++i) {
            // The sign flips on each sample, so a frame averages to zero while its level stays at
            // the chosen amplitude.
            samples.push_back(i % 2 == 0 ? level : -level);
        }
    }
    // A tail that is no multiple of 480 leaves the last frame short, which is how the end-of-input
    // case gets its odd length.
    samples.resize(samples.size() + tail, 0.0f);
    return samples;
}

std::string speech(std::size_t frames) {
    std::string out;
    for (std::size_t i = 0; i < frames; ++i) {
        // Cycling through the three levels keeps neighbouring frames different, so the signal is
        // not one steady tone.
        out.push_back("abc"[i % 3]);
    }
    return out;
}

std::string silence(std::size_t frames) {
    return std::string(frames, '.');
}

// "start-end samples reason +delay" for every segment.
std::vector<std::string> describe(const std::vector<BenchmarkSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) {
        // The flush reason is printed as its number: 0 is a pause, 1 the cap, 2 the end of input.
        // Reordering SegmentFlush would therefore break these expectations.
        out.push_back(fmt::format("{}-{} {} {} +{}", s.utterance.start_ms, s.utterance.end_ms,
                                  s.utterance.samples.size(), static_cast<int>(s.flush),
                                  s.release_delay_ms));
    }
    return out;
}

// Compares whole cuts as text. In the pause case speech runs from 600 to 990 ms; the segment opens
// 300 ms before it and closes 600 ms after it, so 300-1590 holds 1290 ms, or 20640 samples, and
// was released 600 ms after the last speech.
TEST(SegmentCut, DetectorSegmentsAndTheEndOfInput) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        vad::VadMode mode;
        std::vector<std::string> segments;
    };
    // The first value is the silence in ms that ends an utterance, the second its maximum length
    // in ms. The cap acts on whole 30 ms frames: 5000 ms is reached in the 167th frame, hence a
    // first segment of 5010 ms, from 300 to 5310.
    const vad::VadConfig defaults{600, 5000};
    // In the short-frame case the input ends at 1110 ms plus 100 samples, which is 1116 ms when
    // rounded down, and the delay is counted from the end of speech: 1116 - 990 = 126. Empty input
    // gives no segment with the detector on, but one empty segment with it off.
    const Case cases[] = {
        {"pause: the hangover of silence ran out",
         script_samples(silence(20) + speech(13) + silence(40)),
         vad::VadMode::Shipped,
         {"300-1590 20640 0 +600"}},
        {"end of input inside an utterance, the last frame shorter",
         script_samples(silence(20) + speech(13) + silence(4), 100),
         vad::VadMode::Shipped,
         {"300-1116 13060 2 +126"}},
        {"cap: the maximum length cut, then the end of input",
         script_samples(silence(20) + speech(200)),
         vad::VadMode::Adaptive,
         {"300-5310 80160 1 +0", "5310-6600 20640 2 +0"}},
        {"silence gives nothing", script_samples(silence(100)), vad::VadMode::Shipped, {}},
        {"no samples, detector on", {}, vad::VadMode::Shipped, {}},
        {"no samples, detector off", {}, vad::VadMode::Off, {"0-0 0 2 +0"}},
        {"detector off: the whole sample",
         std::vector<float>(100000, 0.25f),
         vad::VadMode::Off,
         {"0-6250 100000 2 +0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto segments = cut_segments(c.samples, c.mode, defaults, Speaker::Other);
        ASSERT_TRUE(segments) << segments.error().message();
        EXPECT_EQ(describe(*segments), c.segments);
        for (const auto& s : *segments) {
            EXPECT_EQ(s.utterance.source, Speaker::Other);
        }
    }
    // Shipped and adaptive run the same detector.
    const auto samples = script_samples(silence(20) + speech(90) + silence(30) + speech(40));
    EXPECT_EQ(describe(*cut_segments(samples, vad::VadMode::Shipped, defaults, Speaker::User)),
              describe(*cut_segments(samples, vad::VadMode::Adaptive, defaults, Speaker::User)));
}

// An engine answering from scripts, recording its calls ("reset", "push 0-200 3200", "finish",
// "transcribe 0-6250 100000").
struct ScriptedPieceEngine final : stt::SttEngine {
    // Sets both capability flags at once and so decides whether drive_segment takes the push and
    // finish path or the single transcribe call.
    bool incremental = true;
    // The argument counts pushes from zero, so a script can answer one chosen piece differently.
    std::function<Result<std::vector<Segment>>(int push)> on_push = [](int) {
        return std::vector<Segment>{};
    };
    std::function<Result<std::vector<Segment>>()> on_finish = [] {
        return std::vector<Segment>{Segment{true, "final", 0, 0, Speaker::User}};
    };
    // The spaces around the text are deliberate: they show whether the drive hands a batch result
    // on untrimmed.
    std::function<Result<Segment>(const Utterance&)> on_transcribe = [](const Utterance& u) {
        return Segment{true, " words ", u.start_ms, u.end_ms, u.source};
    };
    std::function<Status()> on_reset = [] { return Status{}; };
    std::vector<std::string> calls;

    stt::EngineCapabilities capabilities() const override { return {incremental, incremental}; }
    Result<Segment> transcribe(const Utterance& u) override {
        calls.push_back(fmt::format("transcribe {}-{} {}", u.start_ms, u.end_ms, u.samples.size()));
        return on_transcribe(u);
    }
    Result<std::vector<Segment>> push(const Utterance& u) override {
        calls.push_back(fmt::format("push {}-{} {}", u.start_ms, u.end_ms, u.samples.size()));
        // The call is already recorded here, so the first push after a reset sees two entries and
        // gets index 0. This holds only while the record starts with exactly one reset and is not
        // carried over to a second incremental drive.
        return on_push(static_cast<int>(calls.size()) - 2);
    }
    Result<std::vector<Segment>> finish() override {
        calls.push_back("finish");
        return on_finish();
    }
    Status reset() override {
        calls.push_back("reset");
        return on_reset();
    }
};

Segment partial(std::string text) {
    return Segment{false, std::move(text), 0, 0, Speaker::User};
}
Segment final_event(std::string text) {
    return Segment{true, std::move(text), 0, 0, Speaker::User};
}

// Taking the front element is valid for every length, as the cut with the detector off yields one
// segment even for zero samples.
BenchmarkSegment whole(std::size_t samples) {
    return cut_segments(std::vector<float>(samples, 0.1f), vad::VadMode::Off, {}, Speaker::User)
        ->front();
}

// Drives 6250 ms of audio in pieces of 200 ms, or 3200 samples: 31 full pieces and one of 800
// samples. With the reset before and the finish after, that makes 34 calls.
TEST(SegmentDrive, IncrementalPiecesEventsAndFirstPartial) {
    ScriptedPieceEngine engine;
    engine.on_push = [](int push) -> Result<std::vector<Segment>> {
        // A blank partial must neither be counted nor set the time of the first partial.
        if (push == 0) {
            return std::vector<Segment>{partial("  ")};
        }
        // One push may return several events; both count, which gives the two partials expected
        // below.
        if (push == 3) {
            return std::vector<Segment>{partial(" Hallo "), partial("Hallo du")};
        }
        return std::vector<Segment>{};
    };
    auto driven = drive_segment(engine, whole(100000));
    ASSERT_TRUE(driven) << driven.error().message();
    ASSERT_EQ(engine.calls.size(), 34u);
    EXPECT_EQ(engine.calls.front(), "reset");
    EXPECT_EQ(engine.calls[1], "push 0-200 3200");
    EXPECT_EQ(engine.calls[31], "push 6000-6200 3200");
    EXPECT_EQ(engine.calls[32], "push 6200-6250 800");
    EXPECT_EQ(engine.calls.back(), "finish");
    // The text comes from the final event alone; the partials add nothing to it.
    EXPECT_EQ(driven->text, "final");
    EXPECT_EQ(driven->partials, 2u);
    EXPECT_EQ(driven->finals, 1u);
    ASSERT_TRUE(driven->first_partial_seconds);
    EXPECT_GE(*driven->first_partial_seconds, 0.0);
    // Both times come from a real clock, so only their order can be checked, not their values.
    EXPECT_GE(driven->seconds_to_return, *driven->first_partial_seconds);
}

// Each session must yield exactly one final, and it must be the last event. The 1600 samples fit
// in one piece, so each script runs one push and one finish.
TEST(SegmentDrive, IncrementalSequenceErrors) {
    struct Case {
        const char* name;
        std::vector<Segment> pushed;
        std::vector<Segment> finished;
        std::string error;
    };
    // The order is checked before blanks are dropped, so even a blank partial after the final is
    // an error. A second final is reported with this message too, not as a wrong count, and the
    // final is remembered from push to finish.
    const std::string after = "incremental benchmark session produced an event after final";
    const Case cases[] = {
        {"a partial after the final", {}, {final_event("a"), partial("b")}, after},
        {"a blank partial after the final", {}, {final_event("a"), partial(" ")}, after},
        {"two finals", {final_event("a")}, {final_event("b")}, after},
        {"no final",
         {partial("a")},
         {},
         "incremental benchmark session produced 0 final events; expected exactly one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPieceEngine engine;
        engine.on_push = [&](int) { return c.pushed; };
        engine.on_finish = [&] { return c.finished; };
        auto driven = drive_segment(engine, whole(1600));
        ASSERT_FALSE(driven);
        EXPECT_EQ(render_joined(driven.error()), c.error);
    }
}

// Whichever engine call fails, drive_segment must return that error as it is, with no context of
// its own added.
TEST(SegmentDrive, EngineErrorsPassUnchanged) {
    const Error error = Error("decoder stalled").context("nemotron push");
    ScriptedPieceEngine reset_fails;
    reset_fails.on_reset = [&] { return Status(tl::unexpected(error)); };
    ScriptedPieceEngine push_fails;
    push_fails.on_push = [&](int) { return Result<std::vector<Segment>>(tl::unexpected(error)); };
    ScriptedPieceEngine finish_fails;
    finish_fails.on_finish = [&] { return Result<std::vector<Segment>>(tl::unexpected(error)); };
    ScriptedPieceEngine transcribe_fails;
    // Without this the drive would take the incremental path and the failing transcribe script
    // would never run.
    transcribe_fails.incremental = false;
    transcribe_fails.on_transcribe = [&](const Utterance&) {
        return Result<Segment>(tl::unexpected(error));
    };
    for (ScriptedPieceEngine* engine :
         {&reset_fails, &push_fails, &finish_fails, &transcribe_fails}) {
        auto driven = drive_segment(*engine, whole(1600));
        ASSERT_FALSE(driven);
        EXPECT_EQ(driven.error(), error);
    }
    // A failed reset ends the drive before any audio is pushed.
    EXPECT_EQ(reset_fails.calls, std::vector<std::string>{"reset"});
}

// A batch engine gets the whole segment in one call, with no reset before it and no finish after
// it.
TEST(SegmentDrive, BatchEngineTranscribesOnce) {
    ScriptedPieceEngine engine;
    engine.incremental = false;
    auto driven = drive_segment(engine, whole(16000));
    ASSERT_TRUE(driven);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"transcribe 0-1000 16000"});
    EXPECT_EQ(driven->text, " words ");
    EXPECT_EQ(driven->finals, 1u);
    EXPECT_EQ(driven->partials, 0u);
    EXPECT_FALSE(driven->first_partial_seconds);

    // The batch path does not demand a final: a result not marked final is returned without error
    // and simply counts as zero finals.
    engine.on_transcribe = [](const Utterance&) { return Segment{false, "x", 0, 0, {}}; };
    EXPECT_EQ(drive_segment(engine, whole(16000))->finals, 0u);
}

BenchmarkSegmentTiming timing(std::uint64_t ms, std::uint64_t delay, SegmentFlush flush,
                              double seconds) {
    return BenchmarkSegmentTiming{ms, delay, flush, seconds};
}

TEST(SegmentTiming, EntrySummaryKeepsTheFirstWorstRecord) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto summary = summarise_segment_timings({
        timing(900, 600, SegmentFlush::Pause, 0.6),
        timing(2000, 700, SegmentFlush::Pause, 0.5),
        timing(5000, 250, SegmentFlush::Cap, 0.25),
        timing(400, 0, SegmentFlush::Cap, nan),
        timing(3000, 0, SegmentFlush::Cap, 0.75),
        timing(100, 0, SegmentFlush::Cap, 0.75),
        timing(1200, 30, SegmentFlush::EndOfInput, 0.1),
    });
    EXPECT_EQ(summary.min_segment_ms, 100u);
    EXPECT_EQ(summary.max_segment_ms, 5000u);
    // The NaN record is passed over here as well, yet it still counts among the four cap segments
    // below.
    EXPECT_EQ(summary.max_segment_processing_seconds, 0.75);
    EXPECT_EQ(summary.max_vad_release_delay_ms, 700u);
    // 1.2 s twice: the first (900 ms) stays.
    EXPECT_EQ(summary.max_pause_to_final_seconds, 1.2);
    EXPECT_EQ(summary.max_pause_segment_ms, 900u);
    // A NaN never replaces the worst record; of the two 0.75 s records the first stays.
    EXPECT_EQ(summary.max_cap_to_final_seconds, 0.75);
    // This is the length of the slowest cap segment, not of the longest one, which had 5000 ms but
    // took only 0.5 s.
    EXPECT_EQ(summary.max_cap_segment_ms, 3000u);
    EXPECT_EQ(summary.max_end_of_input_to_final_seconds, 0.13);
    EXPECT_EQ(summary.max_end_of_input_segment_ms, 1200u);
    EXPECT_EQ(summary.pause_segments, 2u);
    EXPECT_EQ(summary.cap_segments, 4u);
    EXPECT_EQ(summary.end_of_input_segments, 1u);

    // No records give the same value as a default summary, so entries without speech need no
    // special case.
    EXPECT_EQ(summarise_segment_timings({}), SegmentTimingSummary{});
}

TEST(SegmentTiming, RunMergeAndFirstPartialMean) {
    SegmentTimingSummary run;
    merge_segment_timing(run,
                         summarise_segment_timings({timing(900, 600, SegmentFlush::Pause, 0.6)}));
    // Merging an empty summary must change nothing; above all it must not pull the minimum length
    // down to zero.
    merge_segment_timing(run, SegmentTimingSummary{});
    merge_segment_timing(run, summarise_segment_timings({
                                  timing(2000, 700, SegmentFlush::Pause, 0.5),
                                  timing(300, 0, SegmentFlush::EndOfInput, 0.05),
                              }));
    merge_segment_timing(run,
                         summarise_segment_timings({timing(800, 900, SegmentFlush::Pause, 0.4)}));
    EXPECT_EQ(run.min_segment_ms, 300u);
    EXPECT_EQ(run.max_segment_ms, 2000u);
    // Each maximum is merged on its own: the longest processing time comes from the first summary,
    // while the worst pause, 0.9 + 0.4 = 1.3 s, comes from the last.
    EXPECT_EQ(run.max_segment_processing_seconds, 0.6);
    EXPECT_EQ(run.max_vad_release_delay_ms, 900u);
    EXPECT_EQ(run.max_pause_to_final_seconds, 1.3);
    EXPECT_EQ(run.max_pause_segment_ms, 800u);
    EXPECT_EQ(run.max_end_of_input_to_final_seconds, 0.05);
    EXPECT_EQ(run.max_end_of_input_segment_ms, 300u);
    // A flush reason that never occurred stays empty, which keeps it distinct from a measured
    // zero.
    EXPECT_FALSE(run.max_cap_to_final_seconds);
    EXPECT_FALSE(run.max_cap_segment_ms);
    EXPECT_EQ(run.pause_segments, 3u);
    EXPECT_EQ(run.end_of_input_segments, 1u);
    EXPECT_EQ(run.cap_segments, 0u);

    FirstPartialMean mean;
    for (const double t : {0.2, 0.4, 0.9}) {
        mean.add(t);
    }
    EXPECT_EQ(mean.segments, 3u);
    // The sum 1.5 over three values is 0.5; the comparison tolerates the last few bits of
    // rounding.
    EXPECT_DOUBLE_EQ(mean.mean, 0.5);
}

}  // namespace
}  // namespace tsl::benchmark
