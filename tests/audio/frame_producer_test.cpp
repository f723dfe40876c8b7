/*
 * Pushes synthetic capture blocks through a frame producer and checks the frames that reach the
 * sink. A block is down-mixed to mono, gathered into 480-sample chunks for the rate converter,
 * queued as pending output and cut into 30 ms frames stamped from a source timeline. The tests
 * keep hold of the sink, timeline and gate they hand over, so they can pause the stream midway and
 * see the effects through them. The expected counts rest on two facts: input short of a chunk
 * waits, and the converter holds back two samples.
 */
#include "audio/frame_producer.h"

#include "audio/downmix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace tsl::audio {
namespace {

// A capture with one producer whose sink records every frame.
struct ProducerFixture {
    // The config has to be one that make_frame_producer accepts, since its result is dereferenced
    // in the initialiser list; the refusal test calls the factory itself. The sink's lambda keeps
    // this, so the fixture must stay where it was built.
    explicit ProducerFixture(CaptureConfig config, std::uint8_t source = kMicrophoneSource)
        : sink([this](AudioFrame frame) {
              std::lock_guard lock(mutex);
              frames.push_back(std::move(frame));
          }),
          producer(*make_frame_producer(config, source, sink, timeline, gate)) {}

    std::mutex mutex;
    std::vector<AudioFrame> frames;
    SharedFrameSink sink;
    SourceTimeline timeline;
    CaptureGate gate;
    // Declared last because members are initialised in declaration order and the factory needs the
    // sink, timeline and gate already built.
    FrameProducer producer;
};

// Each sample differs from its neighbours by 1, so a lost, repeated or shifted sample shows up as
// a wrong value. Whole numbers of this size are exact in a float, which lets the tests compare
// with ==.
std::vector<float> ramp(std::size_t n, float first = 0.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Returns 2 * frames interleaved values. The channels carry different tones, so pairing samples
// from neighbouring frames would change the down-mixed result.
std::vector<float> stereo_tone(std::size_t frames, double rate) {
    std::vector<float> v;
    for (std::size_t i = 0; i < frames; ++i) {
        v.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * i / rate)));
        v.push_back(static_cast<float>(0.25 * std::sin(2 * M_PI * 1000.0 * i / rate)));
    }
    return v;
}

std::vector<float> downmix(const std::vector<float>& interleaved, std::size_t channels) {
    std::vector<float> mono;
    downmix_append(interleaved, channels, mono);
    return mono;
}

TEST(Downmix, AveragesGroupsAndAShortLastGroup) {
    struct Case {
        const char* name;
        std::vector<float> interleaved;
        std::size_t channels;
        std::vector<float> mono;
    };
    // Each group is divided by the samples it really has: {1, 3, 5, 7, 9} in stereo gives 4/2 = 2,
    // 12/2 = 6 and then 9/1 = 9, not 4.5.
    const Case cases[] = {
        {"five stereo samples", {1, 3, 5, 7, 9}, 2, {2, 6, 9}},
        {"three channels", {1, 2, 6, 3, 3}, 3, {3, 3}},
        {"mono copies", {0.25f, -1.5f}, 1, {0.25f, -1.5f}},
        {"zero channels counts as one", {0.5f}, 0, {0.5f}},
        {"empty", {}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(downmix(c.interleaved, c.channels), c.mono);
    }
}

TEST(Downmix, SumStartsFromNegativeZero) {
    // Starting from +0.0 would turn a group of negative zeros into +0.0.
    const std::vector<float> mono = downmix({-0.0f, -0.0f}, 2);
    ASSERT_EQ(mono.size(), 1u);
    // EXPECT_EQ could not tell the two zeros apart, because -0.0f == 0.0f, so the sign bit is
    // tested itself.
    EXPECT_TRUE(std::signbit(mono[0]));
}

TEST(FrameProducer, SixteenKilohertzMonoPassesSamplesThroughAFrameAChunk) {
    ProducerFixture f({16000, 1});
    // Starts at 1 so that no expected value is 0, which a zero-filled frame would match. Of the
    // 1920 samples 1918 come out: three frames of 480, with 478 still pending.
    const std::vector<float> input = ramp(480 * 4, 1.0f);
    for (std::size_t chunk = 0; chunk < 4; ++chunk) {
        on_capture_samples(f.producer, std::span<const float>(input).subspan(chunk * 480, 480));
    }
    // The converter holds back the last two samples, so four chunks fill three frames.
    ASSERT_EQ(f.frames.size(), 3u);
    for (std::size_t i = 0; i < 3 * 480; ++i) {
        const AudioFrame& frame = f.frames[i / 480];
        ASSERT_EQ(frame.samples[i % 480], input[i]) << i;
    }
    for (std::size_t i = 0; i < f.frames.size(); ++i) {
        EXPECT_EQ(f.frames[i].start_ms, 30 * i);
        EXPECT_EQ(f.frames[i].end_ms, 30 * i + 30);
        EXPECT_EQ(f.frames[i].source, kMicrophoneSource);
        EXPECT_EQ(f.frames[i].samples.size(), kFrameSamples);
    }
    EXPECT_EQ(f.timeline.next_start_ms(), 90u);
}

// A device block with NaN or infinite samples: they enter as 0, and the resampler, which would
// spread a NaN over its neighbours, sees only finite input.
TEST(FrameProducer, NonFiniteDeviceSamplesEnterAsZero) {
    for (const std::uint32_t rate : {16000u, 48000u}) {
        SCOPED_TRACE(rate);
        ProducerFixture f({rate, 1});
        // At 16 kHz these 1600 samples hold three whole chunks, enough for two frames, so the
        // spoilt samples at 100, 200 and 300 are all within what is delivered. The 0.25 background
        // keeps them countable as the only zeros.
        std::vector<float> input(rate / 10, 0.25f);  // 100 ms
        input[100] = std::numeric_limits<float>::quiet_NaN();
        input[200] = std::numeric_limits<float>::infinity();
        input[300] = -std::numeric_limits<float>::infinity();
        on_capture_block(f.producer, std::span<const float>(input));
        ASSERT_FALSE(f.frames.empty());
        std::size_t zeros = 0;
        for (const auto& frame : f.frames) {
            for (const float sample : frame.samples) {
                ASSERT_TRUE(std::isfinite(sample));
                zeros += sample == 0.0f ? 1 : 0;
            }
        }
        if (rate == 16000) {
            // At 16 kHz the samples pass through unchanged: only the three become 0.
            EXPECT_EQ(zeros, 3u);
        }
    }
}

TEST(FrameProducer, FortyEightKilohertzNeedsThreeChunksPerFrame) {
    ProducerFixture f({48000, 1});
    const std::vector<float> input = stereo_tone(1440, 48000.0);  // any mono signal will do
    // Two whole chunks and one that lacks a single sample: the third cannot be converted until the
    // next call brings sample 1440.
    on_capture_samples(f.producer, std::span<const float>(input).first(1439));
    EXPECT_TRUE(f.frames.empty());
    on_capture_samples(f.producer, std::span<const float>(input).subspan(1439, 1));
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.frames[0].start_ms, 0u);
}

TEST(FrameProducer, BlockBoundariesDoNotChangeTheFrames) {
    const std::vector<float> input = stereo_tone(48000, 48000.0);  // one second, stereo
    ProducerFixture whole({48000, 2}, kLoopbackSource);
    on_capture_samples(whole.producer, input);
    ASSERT_EQ(whole.frames.size(), 33u);  // 16000 - 2 samples of delay = 33 frames and a rest

    // Sizes below, equal to and above the 480-frame chunk, some of which do not divide the second
    // of input evenly, so the last block may be short.
    for (const std::size_t frames : {1u, 5u, 7u, 480u, 961u, 4801u}) {
        SCOPED_TRACE(frames);
        const std::size_t block = 2 * frames;  // devices deliver whole sample frames
        ProducerFixture split({48000, 2}, kLoopbackSource);
        for (std::size_t first = 0; first < input.size(); first += block) {
            const std::size_t n = std::min(block, input.size() - first);
            on_capture_samples(split.producer, std::span<const float>(input).subspan(first, n));
        }
        ASSERT_EQ(split.frames.size(), whole.frames.size());
        for (std::size_t i = 0; i < whole.frames.size(); ++i) {
            EXPECT_EQ(split.frames[i].start_ms, 30 * i);
            EXPECT_EQ(split.frames[i].source, kLoopbackSource);
            // Compared as bytes, so even a difference in the last bit of a sample fails: splitting
            // the input must not alter the arithmetic.
            EXPECT_EQ(std::memcmp(split.frames[i].samples.data(), whole.frames[i].samples.data(),
                                  kFrameSamples * sizeof(float)),
                      0)
                << "frame " << i;
        }
    }
}

TEST(FrameProducer, IntegerFormatsAreScaledBy32768) {
    struct Case {
        const char* name;
        std::vector<float> expected;
    };
    const std::vector<std::int16_t> i16 = {-32768, 0, 16384, 32767};
    const std::vector<std::uint16_t> u16 = {0, 32768, 49152, 65535};
    // Unsigned samples are centred on 32768 first: 49152 - 32768 = 16384, and 16384 / 32768 = 0.5,
    // the same as the signed pattern.
    const std::vector<float> expected = {-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f};
    for (const bool unsigned_format : {false, true}) {
        SCOPED_TRACE(unsigned_format ? "U16" : "I16");
        ProducerFixture f({16000, 1});
        // Two chunks are needed, since the first yields only 478 samples. The pattern's length of
        // 4 divides 480, so i % 4 finds the expected value.
        for (int block = 0; block < 240; ++block) {  // 960 samples, the pattern repeated
            if (unsigned_format) {
                on_capture_block(f.producer, std::span<const std::uint16_t>(u16));
            } else {
                on_capture_block(f.producer, std::span<const std::int16_t>(i16));
            }
        }
        ASSERT_EQ(f.frames.size(), 1u);
        for (std::size_t i = 0; i < kFrameSamples; ++i) {
            ASSERT_EQ(f.frames[0].samples[i], expected[i % 4]) << i;
        }
    }
}

TEST(FrameProducer, PausedBlocksDropPendingOutputButKeepTheConverterRemainder) {
    ProducerFixture f({16000, 1});
    on_capture_samples(f.producer, ramp(700, 0.0f));  // one chunk converted, 220 samples wait
    EXPECT_TRUE(f.frames.empty());
    EXPECT_EQ(f.producer.pending_output.size(), 478u);

    set_capture_paused(f.gate, true);
    // The paused block is discarded before it reaches the converter, whose waiting input stays at
    // 220, and no slot of the timeline is used up.
    on_capture_samples(f.producer, ramp(100, 5000.0f));
    EXPECT_TRUE(f.frames.empty());
    EXPECT_TRUE(f.producer.pending_output.empty());
    EXPECT_EQ(f.producer.resampler.converter_input.size(), 220u);
    EXPECT_EQ(f.timeline.next_start_ms(), 0u);

    set_capture_paused(f.gate, false);
    // 220 waiting samples plus these 260 make exactly one chunk, whose 480 outputs fill exactly
    // one frame because the pending queue was emptied by the pause.
    on_capture_samples(f.producer, ramp(260, 1000.0f));
    ASSERT_EQ(f.frames.size(), 1u);
    const AudioFrame& frame = f.frames[0];
    EXPECT_EQ(frame.start_ms, 0u);
    // The frame is the second chunk's output: stream samples 478..957, where the 220 samples
    // from before the pause (up to 699) run straight into the audio after it (from 1000).
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
        const std::size_t at = 478 + i;
        const float expected = at < 700 ? static_cast<float>(at) : 1000.0f + (at - 700);
        ASSERT_EQ(frame.samples[i], expected) << i;
    }
}

TEST(FrameProducer, FramesStayThirtyMillisecondsApartAcrossPauses) {
    ProducerFixture f({16000, 1});
    for (int round = 0; round < 6; ++round) {
        // Odd rounds are paused, so the stream stops and resumes with output pending.
        set_capture_paused(f.gate, round % 2 == 1);
        for (int block = 0; block < 5; ++block) {
            on_capture_samples(f.producer, ramp(480));
        }
    }
    ASSERT_FALSE(f.frames.empty());
    for (std::size_t i = 0; i < f.frames.size(); ++i) {
        // Start times count delivered frames, not elapsed time, so a pause leaves no gap in them.
        EXPECT_EQ(f.frames[i].start_ms, 30 * i);
    }
}

TEST(FrameProducer, AFailedSinkLosesLaterFramesWhileTheTimelineAdvances) {
    int calls = 0;
    SharedFrameSink sink([&](AudioFrame) {
        ++calls;
        throw std::runtime_error("consumer failed");
    });
    SourceTimeline timeline;
    auto producer = make_frame_producer({16000, 1}, kMicrophoneSource, sink, timeline, {});
    ASSERT_TRUE(producer);
    // 2880 samples give 2878 outputs, hence five frames. The first makes the sink throw; the
    // exception stays inside the producer, and the other four take their slots without another
    // call to the sink.
    for (int block = 0; block < 6; ++block) {
        on_capture_samples(*producer, ramp(480));
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sink.poisoned());
    EXPECT_EQ(timeline.next_start_ms(), 5u * 30u);
}

TEST(FrameProducer, EmptyBlocksDoNothingAndZeroChannelsCountAsOne) {
    ProducerFixture f({16000, 0});
    EXPECT_EQ(f.producer.channels, 1u);
    on_capture_samples(f.producer, {});
    EXPECT_TRUE(f.producer.resampler.converter_input.empty());
}

TEST(FrameProducer, ADeviceWithoutASampleRateIsRefused) {
    // The factory reports a zero rate as an error value, so there is no producer to feed.
    auto producer =
        make_frame_producer({0, 2}, kLoopbackSource, SharedFrameSink([](AudioFrame) {}), {}, {});
    ASSERT_FALSE(producer);
    EXPECT_EQ(render_joined(producer.error()), "unsupported sample rate: 0 Hz");
}

}  // namespace
}  // namespace tsl::audio
