/*
 * Feeds a chunked sample-rate converter and checks how much comes out, how close it is to the
 * ideal signal and what stays buffered. push_resampler_input appends to the caller's output, so
 * the tests look at its growth or its final size. Input short of a whole chunk waits in
 * converter_input for a later push.
 */
#include "audio/chunk_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tsl::audio {
namespace {

TEST(ChunkResampler, FollowsTheRatioAndInterpolatesASineClosely) {
    struct Case {
        std::uint32_t in;
        std::uint32_t out;
        double tolerance;
    };
    // Equal rates must reproduce the input up to float rounding. Elsewhere the tolerance is widest
    // at 8000 Hz, where the 300 Hz tone has only about 27 samples per period.
    const Case cases[] = {
        {16000, 16000, 0.0}, {48000, 16000, 1e-4},  {44100, 16000, 1e-4},
        {8000, 16000, 0.02}, {16000, 24000, 0.008}, {22050, 16000, 1e-3},
    };
    constexpr std::size_t kChunks = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        ChunkResampler resampler = make_chunk_resampler(c.in, c.out);
        const double tone = 300.0;
        // A whole number of chunks, so no partial chunk is left over to shorten the output.
        std::vector<float> input(kChunks * kResamplerChunk);
        for (std::size_t i = 0; i < input.size(); ++i) {
            input[i] = static_cast<float>(0.8 * std::sin(2 * M_PI * tone * i / c.in));
        }
        std::vector<float> output;
        std::size_t previous = 0;
        for (std::size_t chunk = 0; chunk < kChunks; ++chunk) {
            push_resampler_input(
                resampler,
                std::span<const float>(input).subspan(chunk * kResamplerChunk, kResamplerChunk),
                output);
            // The growth since the last push is this chunk's output alone, which must fit the
            // converter's stated maximum.
            ASSERT_LE(output.size() - previous, resampler.converter.max_output_per_chunk());
            previous = output.size();
        }
        // Output j sits at input position j * in / out (a sample off would miss by 0.03 or
        // more); only the last two input samples wait for the next chunk.
        const double expected = (input.size() - 2.0) * c.out / c.in;
        EXPECT_NEAR(static_cast<double>(output.size()), expected, 1.0);
        double worst = 0.0;
        for (std::size_t j = 0; j < output.size(); ++j) {
            const double ideal = 0.8 * std::sin(2 * M_PI * tone * (static_cast<double>(j) / c.out));
            worst = std::max(worst, std::abs(output[j] - ideal));
        }
        EXPECT_LE(worst, c.tolerance + 1e-6);
    }
}

TEST(ChunkResampler, ConvertsOnlyWholeChunksAndKeepsTheRest) {
    ChunkResampler resampler = make_chunk_resampler(16000, 24000);
    std::vector<float> output;
    // One sample short of a chunk: nothing is converted, and all 479 samples are kept.
    push_resampler_input(resampler, std::vector<float>(479, 0.5f), output);
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(resampler.converter_input.size(), 479u);
    // One sample completes the waiting chunk and 960 make two more, so 1,440 samples are used up
    // and none remain.
    push_resampler_input(resampler, std::vector<float>(481 + 480, 0.5f), output);
    EXPECT_EQ(resampler.converter_input.size(), 0u);
    // (1,440 - 2) * 1.5 = 2,157 samples, as the last two inputs wait inside the converter, not in
    // converter_input.
    EXPECT_NEAR(static_cast<double>(output.size()), (3 * 480 - 2) * 1.5, 1.0);
}

}  // namespace
}  // namespace tsl::audio
