// The pacing of our stand-in runtimes' streams, over a decoder that only records what it was
// asked and a clock that the decoder moves on by the time the decode is meant to take.
#include "paced_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tsl::standins {
namespace {

using namespace std::chrono_literals;

TEST(StreamThreads, TheHostsCountWinsElseFinalsTakeEveryProcessorAndPartialsHalf) {
    struct Case {
        int requested;
        std::uint64_t usable;
        StreamThreads expected;
    };
    const Case cases[] = {
        {3, 8, {3, 3}},  {1, 2, {1, 1}}, {0, 4, {2, 4}},
        {-1, 2, {1, 2}}, {0, 1, {1, 1}}, {0, 0, {1, 1}},
    };
    for (const auto& c : cases) {
        const auto chosen = choose_stream_threads(c.requested, c.usable);
        EXPECT_EQ(chosen, c.expected) << c.requested << " requested, " << c.usable << " usable";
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

// Each decode moves the clock on by the next of `costs` (the last one repeats) and records the
// audio it saw and the shape it was given.
struct RecordingDecoder {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::steady_clock::duration> costs;
    struct Call {
        std::size_t samples;
        float first_sample;
        DecodeShape shape;
    };
    std::vector<Call> calls;

    StreamClock clock() {
        return [this] { return now; };
    }
    StreamDecoder decoder() {
        return [this](std::span<const float> audio, DecodeShape shape) -> Result<Recognition> {
            calls.push_back({audio.size(), audio.empty() ? 0.0f : audio.front(), shape});
            now += costs[std::min(calls.size() - 1, costs.size() - 1)];
            return Recognition{"words so far", 0};
        };
    }
    // While `busy`, the partial decoder does not run (its processors are taken) and costs nothing.
    bool busy = false;
    PartialDecoder partial_decoder() {
        return [this](std::span<const float> audio,
                      DecodeShape shape) -> Result<std::optional<Recognition>> {
            if (busy) {
                return std::optional<Recognition>{};
            }
            return decoder()(audio, shape);
        };
    }
};

// Pushes `seconds` of audio in 30 ms pieces, draining after each piece as the live worker does;
// answers how many partials came.
int feed(PacedStream& stream, RecordingDecoder& recorder, double seconds, float value = 0.5f) {
    const std::vector<float> piece(480, value);
    int partials = 0;
    for (double fed = 0; fed + 1e-9 < seconds; fed += 0.03) {
        stream.append(piece.data(), piece.size());
        auto partial = stream.partial(recorder.partial_decoder());
        EXPECT_TRUE(partial.has_value());
        partials += partial && *partial ? 1 : 0;
    }
    return partials;
}

TEST(PacedStream, APartialComesEachSecondWhileDecodesAreFast) {
    RecordingDecoder recorder;
    recorder.costs = {100ms};
    PacedStream stream({1, 2}, recorder.clock());
    EXPECT_EQ(feed(stream, recorder, 5.1), 5);  // 34 pieces make the first whole second
    ASSERT_EQ(recorder.calls.size(), 5u);
    // Each partial is a view of everything said so far: the decoder sees the stream from its first
    // sample, over a window cut to that audio, with the partial thread count.
    for (std::size_t i = 0; i < recorder.calls.size(); ++i) {
        const auto& call = recorder.calls[i];
        EXPECT_EQ(call.samples, (i + 1) * 34 * 480);
        EXPECT_EQ(call.shape.audio_ctx, partial_audio_ctx(call.samples, kWhisperFullAudioCtx));
        EXPECT_EQ(call.shape.threads, 1);
    }
}

TEST(PacedStream, ASlowDecodeHoldsTheNextPartialUntilAsMuchAudioHasCome) {
    RecordingDecoder recorder;
    recorder.costs = {2500ms, 100ms};
    PacedStream stream({1, 2}, recorder.clock());
    EXPECT_EQ(feed(stream, recorder, 1.0), 1);  // the first partial takes 2.5 s
    EXPECT_EQ(feed(stream, recorder, 2.4), 0);  // 2.4 s since: still held
    EXPECT_EQ(feed(stream, recorder, 0.2), 1);  // 2.5 s since: due again, and fast this time
    EXPECT_EQ(feed(stream, recorder, 1.0), 1);  // so the next one is a second on
    ASSERT_EQ(recorder.calls.size(), 3u);
}

TEST(PacedStream, TheFinalIsAlwaysDecodedFromAllTheAudioOverTheWholeWindow) {
    RecordingDecoder recorder;
    recorder.costs = {10s};  // far slower than the audio: no second partial
    PacedStream stream({1, 4}, recorder.clock());
    EXPECT_EQ(feed(stream, recorder, 1.0, 0.25f), 1);
    EXPECT_EQ(feed(stream, recorder, 3.0, 0.75f), 0);
    auto final = stream.final(recorder.decoder());
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(final->text, "words so far");
    const auto& call = recorder.calls.back();
    EXPECT_EQ(call.samples, stream.size());
    EXPECT_EQ(call.first_sample, 0.25f);
    EXPECT_EQ(call.shape.audio_ctx, 0);
    EXPECT_EQ(call.shape.threads, 4);
}

TEST(PacedStream, APartialThatDidNotRunIsDueAgainOnceItsProcessorsAreFree) {
    RecordingDecoder recorder;
    recorder.costs = {100ms};
    PacedStream stream({1, 2}, recorder.clock());
    recorder.busy = true;
    EXPECT_EQ(feed(stream, recorder, 1.5), 0);
    recorder.busy = false;
    EXPECT_EQ(feed(stream, recorder, 0.03), 1);  // the next piece brings it, over all the audio
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].samples, stream.size());
}

TEST(PacedStream, ClearStartsTheNextUtteranceWithoutTheOldPacing) {
    RecordingDecoder recorder;
    recorder.costs = {10s, 100ms};
    PacedStream stream({1, 2}, recorder.clock());
    EXPECT_EQ(feed(stream, recorder, 1.0), 1);
    stream.clear();
    EXPECT_EQ(stream.size(), 0u);
    EXPECT_EQ(feed(stream, recorder, 1.0), 1);
    EXPECT_EQ(recorder.calls.back().samples, 16320u);  // the first full second of the new audio
}

}  // namespace
}  // namespace tsl::standins
