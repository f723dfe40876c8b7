/*
 * Pins down the arithmetic behind the capture level display: bar length, peak and RMS of a block,
 * and per-source counters that reset each second while their totals run on.
 */
#include "main/capture_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tsl::cli {
namespace {

TEST(CaptureMeter, BarIs200TimesTheAverageCappedAt30) {
    struct Case {
        float average;
        std::size_t hashes;
    };
    // The product is cut to a whole number, not rounded: 0.0999 gives 19.98 and so 19 hashes.
    // Negative and NaN averages must draw an empty bar.
    const Case kCases[] = {
        {0.2f, 30},  // 40 capped
        {0.004f, 0},
        {0.0f, 0},
        {0.005f, 1},
        {0.0999f, 19},
        {0.15f, 30},
        {-1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.average);
        EXPECT_EQ(meter_bar(c.average), std::string(c.hashes, '#'));
    }
}

TEST(CaptureMeter, PeakIgnoresNaNAndRmsIsOverTheCount) {
    // The peak is taken on magnitudes, so -0.75 beats 0.5.
    const std::vector<float> samples{0.5f, -0.75f, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(peak_amplitude(samples), 0.75f);
    const std::vector<float> square{0.5f, -0.5f, 0.5f, -0.5f};
    EXPECT_FLOAT_EQ(rms_amplitude(square), 0.5f);
    EXPECT_EQ(rms_amplitude({}), 0.0f);
    EXPECT_EQ(frame_level({}), 0.0f);
}

TEST(CaptureMeter, SecondsStartOverAndTotalsKeepCounting) {
    CaptureMeters meters;
    meters.add(0, 0.25f);
    meters.add(0, 0.75f);
    meters.add(1, 0.0f);
    meters.add(7, 1.0f);  // not a source: ignored
    // Taking a second also clears it: (0.25 + 0.75) / 2 gives 0.5 here, and the next take finds no
    // frames and must report a zero average.
    const auto mic = meters.take_second(0);
    EXPECT_EQ(mic.frames, 2u);
    EXPECT_DOUBLE_EQ(mic.average, 0.5);
    EXPECT_EQ(mic.peak, 0.75f);
    const auto next = meters.take_second(0);
    EXPECT_EQ(next.frames, 0u);
    EXPECT_EQ(next.average, 0.0);
    EXPECT_EQ(next.peak, 0.0f);
    EXPECT_EQ(meters.total(0), 2u);
    EXPECT_EQ(meters.total(1), 1u);
}

}  // namespace
}  // namespace tsl::cli
