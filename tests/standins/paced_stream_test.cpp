// The pacing of our stand-in runtimes' streams, over a decoder that only records what it was
// asked and a clock that the decoder moves on by the time the decode is meant to take.
#include "paced_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tsl::standins {
namespace {

using namespace std::chrono_literals;

TEST(StreamThreadLimit, TheHostsCountIsTheMostElseEveryUsableProcessor) {
    struct Case {
        int requested;
        std::uint64_t usable;
        int expected;
    };
    const Case cases[] = {{3, 8, 3}, {1, 2, 1}, {0, 4, 4}, {-1, 2, 2}, {0, 1, 1}, {0, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(stream_thread_limit(c.requested, c.usable), c.expected)
            << c.requested << " requested, " << c.usable << " usable";
    }
}

TEST(PartialAudioCtx, CoversTheAudioSoFarWithAFloorAndTheModelsWindowAsCeiling) {
    struct Case {
        std::size_t samples;
        int full_ctx;
        int expected;
    };
    const Case cases[] = {
        {0, 1500, kPartialMinAudioCtx},
        {16000, 1500, kPartialMinAudioCtx},  // 1 s: 50 positions and the margin, under the floor
        {5 * 16000, 1500, 250 + 32},
        {12 * 16000 + 1, 1500, 601 + 32},  // a started position counts whole
        {40 * 16000, 1500, 1500},
        {5 * 16000, 100, 100},  // a model whose window is under the floor
    };
    for (const auto& c : cases) {
        EXPECT_EQ(partial_audio_ctx(c.samples, c.full_ctx), c.expected) << c.samples;
    }
}

// Each partial decode moves the clock on by the next of `costs` (the last one repeats) and records
// the audio it saw and the shape it was given. While `busy`, no decode runs (its processors are
// taken) and nothing is recorded.
struct RecordingDecoder {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::steady_clock::duration> costs;
    bool busy = false;
    struct Call {
        std::size_t samples;
        DecodeShape shape;
    };
    std::vector<Call> calls;

    StreamClock clock() {
        return [this] { return now; };
    }
    // Runs the partial that is due, as the stream's thread does; answers whether one ran.
    bool run_partial(PacedStream& stream) {
        auto job = stream.partial_job();
        if (!job || busy) {
            return false;
        }
        calls.push_back({job->audio.size(), job->shape});
        const auto cost = costs[std::min(calls.size() - 1, costs.size() - 1)];
        now += cost;
        stream.partial_decoded(job->audio.size(), cost);
        return true;
    }
};

// Pushes `seconds` of audio in 30 ms pieces, running the due partial after each piece; the clock
// moves with the audio when `real_time`. Answers how many partials ran.
int feed(PacedStream& stream, RecordingDecoder& recorder, double seconds, bool real_time = false) {
    const std::vector<float> piece(480, 0.5f);
    int partials = 0;
    for (double fed = 0; fed + 1e-9 < seconds; fed += 0.03) {
        stream.append(piece.data(), piece.size());
        if (real_time) {
            recorder.now += 30ms;
        }
        partials += recorder.run_partial(stream) ? 1 : 0;
    }
    return partials;
}

TEST(PacedStream, APartialComesEachSecondWhileDecodesAreFast) {
    RecordingDecoder recorder;
    recorder.costs = {100ms};
    PacedStream stream(2, false, recorder.clock());
    EXPECT_EQ(feed(stream, recorder, 5.1), 5);  // 34 pieces make the first whole second
    ASSERT_EQ(recorder.calls.size(), 5u);
    // Each partial is a view of everything said so far, over a window cut to that audio, with
    // the stream's thread limit.
    for (std::size_t i = 0; i < recorder.calls.size(); ++i) {
        const auto& call = recorder.calls[i];
        EXPECT_EQ(call.samples, (i + 1) * 34 * 480);
        EXPECT_EQ(call.shape.audio_ctx, partial_audio_ctx(call.samples, kWhisperFullAudioCtx));
        EXPECT_EQ(call.shape.threads, 2);
    }
}

TEST(PacedStream, ASlowDecodeHoldsTheNextPartialUntilAsMuchAudioHasCome) {
    RecordingDecoder recorder;
    recorder.costs = {2500ms, 100ms};
    PacedStream stream(2, false, recorder.clock());
    EXPECT_EQ(feed(stream, recorder, 1.0), 1);  // the first partial takes 2.5 s
    EXPECT_EQ(feed(stream, recorder, 2.4), 0);  // 2.4 s since: still held
    EXPECT_EQ(feed(stream, recorder, 0.2), 1);  // 2.5 s since: due again, and fast this time
    EXPECT_EQ(feed(stream, recorder, 1.0), 1);  // so the next one is a second on
    ASSERT_EQ(recorder.calls.size(), 3u);
}

TEST(PacedStream, TheFinalIsDecodedFromAllTheAudioAndAsksForTheWholeWindow) {
    RecordingDecoder recorder;
    recorder.costs = {10s};
    PacedStream stream(4, false, recorder.clock());
    EXPECT_EQ(feed(stream, recorder, 4.0), 1);
    EXPECT_EQ(stream.audio().size(), stream.size());
    EXPECT_EQ(stream.size(), 134u * 480);
    EXPECT_EQ(stream.final_shape().audio_ctx, 0);  // the recogniser sizes it where it must
    EXPECT_EQ(stream.final_shape().threads, 4);
}

TEST(PacedStream, APartialThatDidNotRunIsDueAgainOnceItsProcessorsAreFree) {
    RecordingDecoder recorder;
    recorder.costs = {100ms};
    PacedStream stream(2, false, recorder.clock());
    recorder.busy = true;
    EXPECT_EQ(feed(stream, recorder, 1.5), 0);
    recorder.busy = false;
    EXPECT_EQ(feed(stream, recorder, 0.03), 1);  // the next piece brings it, over all the audio
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].samples, stream.size());
}

TEST(PacedStream, AStreamThatKeepsToRealTimeDecodesNoPartialWhileItsAudioComesFaster) {
    RecordingDecoder recorder;
    recorder.costs = {100ms};
    PacedStream fast(2, true, recorder.clock());
    EXPECT_EQ(feed(fast, recorder, 5.0), 0);  // five seconds of audio in no time
    PacedStream paced(2, true, recorder.clock());
    EXPECT_EQ(feed(paced, recorder, 3.1, true), 3);  // the same audio at its own pace
}

TEST(PacedStream, ClearStartsTheNextUtteranceWithoutTheOldPacing) {
    RecordingDecoder recorder;
    recorder.costs = {10s, 100ms};
    PacedStream stream(2, false, recorder.clock());
    EXPECT_EQ(feed(stream, recorder, 1.0), 1);
    stream.clear();
    EXPECT_EQ(stream.size(), 0u);
    EXPECT_EQ(feed(stream, recorder, 1.0), 1);
    EXPECT_EQ(recorder.calls.back().samples, 16320u);  // the first full second of the new audio
}

}  // namespace
}  // namespace tsl::standins
