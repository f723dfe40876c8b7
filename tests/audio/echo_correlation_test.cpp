// The echo guard's level history and correlation.
#include "audio/echo_correlation.h"
#include "audio/level_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tsl::audio {
namespace {

// One 480-sample chunk per level, alternating +level/-level (RMS = level).
AudioFrame utterance_of(const std::vector<float>& levels, std::uint64_t start_ms) {
    AudioFrame frame;
    for (const float level : levels) {
        for (std::size_t i = 0; i < kFrameSamples; ++i) {
            frame.samples.push_back(i % 2 == 0 ? level : -level);
        }
    }
    frame.start_ms = start_ms;
    frame.end_ms = start_ms + 30 * levels.size();
    frame.source = kMicrophoneSource;
    return frame;
}

AudioFrame loopback_frame(std::uint64_t start_ms, float level) {
    AudioFrame frame = utterance_of({level}, start_ms);
    frame.source = kLoopbackSource;
    return frame;
}

void feed_calls(LevelHistory& history, const std::vector<float>& levels, std::uint64_t start_ms) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
        push_level_history(history, loopback_frame(start_ms + 30 * i, levels[i]));
    }
}

const std::vector<float> kCall = {0.1f, 0.2f, 0.3f, 0.15f, 0.25f, 0.05f,
                                  0.3f, 0.1f, 0.2f, 0.12f, 0.28f, 0.18f};

std::vector<float> scaled(const std::vector<float>& levels, float gain, float offset = 0.0f) {
    std::vector<float> out;
    for (const float level : levels) {
        out.push_back(gain * level + offset);
    }
    return out;
}

TEST(EchoCorrelation, AnEmptyHistoryGivesTheNoLagVerdictAndClearsTheFlag) {
    LevelHistory history;
    history.previous_echo = true;
    const auto verdict = echo_correlation(history, utterance_of(kCall, 1000));
    EXPECT_EQ(verdict.lag_ms, 0);
    EXPECT_EQ(verdict.correlation, 0.0f);
    EXPECT_EQ(verdict.residual, 1.0f);
    EXPECT_FALSE(verdict.is_echo);
    EXPECT_FALSE(history.previous_echo);
}

TEST(EchoCorrelation, AScaledCopyOfTheCallSixtyMsEarlierIsAnEcho) {
    LevelHistory history;
    feed_calls(history, kCall, 940);
    // The microphone hears the call 60 ms later, at half the level.
    const auto verdict = echo_correlation(history, utterance_of(scaled(kCall, 0.5f), 1000));
    EXPECT_EQ(verdict.lag_ms, -60);
    EXPECT_NEAR(verdict.correlation, 1.0f, 1e-5);
    EXPECT_NEAR(verdict.residual, 0.0f, 1e-3);
    EXPECT_TRUE(verdict.is_echo);
    EXPECT_TRUE(history.previous_echo);
}

TEST(EchoCorrelation, CasesThatAreNeverAnEcho) {
    struct Case {
        const char* name;
        std::vector<float> call;
        std::vector<float> mic;
    };
    const Case kCases[] = {
        // Seven chunks (3,360 samples) give at most seven pairs.
        {"seven chunks", kCall, std::vector<float>(kCall.begin(), kCall.begin() + 7)},
        {"quiet call", scaled(kCall, 0.03f), kCall},
        {"constant microphone", kCall, std::vector<float>(12, 0.2f)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LevelHistory history;
        feed_calls(history, c.call, 1000);
        EXPECT_FALSE(echo_correlation(history, utterance_of(c.mic, 1000)).is_echo);
    }
}

TEST(EchoCorrelation, LooserThresholdsApplyOnlyRightAfterAnEcho) {
    // Correlation about 0.89 and a small residual: below the strict pair, within the loose one.
    const std::vector<float> pattern = {1, -1, 1, 1, -1, -1, 1, -1, 1, -1, -1, 1};
    std::vector<float> mic;
    for (std::size_t i = 0; i < kCall.size(); ++i) {
        mic.push_back(kCall[i] + 0.048f * pattern[i] + 0.05f);
    }
    LevelHistory history;
    feed_calls(history, kCall, 1000);
    const auto strict = echo_correlation(history, utterance_of(mic, 1000));
    ASSERT_GT(strict.correlation, 0.85f);
    ASSERT_LT(strict.correlation, 0.92f);
    ASSERT_LE(strict.residual, 0.3f);
    EXPECT_FALSE(strict.is_echo);

    EXPECT_TRUE(echo_correlation(history, utterance_of(kCall, 1000)).is_echo);
    EXPECT_TRUE(echo_correlation(history, utterance_of(mic, 1000)).is_echo);
    // Any verdict that is not an echo restores the strict pair.
    EXPECT_FALSE(echo_correlation(history, utterance_of({0.1f}, 1000)).is_echo);
    EXPECT_FALSE(echo_correlation(history, utterance_of(mic, 1000)).is_echo);
}

TEST(EchoCorrelation, OfTwoLagsWithTheSameCorrelationTheSmallerResidualWins) {
    // Eighths, whose levels, sums and products single precision holds exactly: the call raised
    // by a constant correlates exactly as well as the call itself, but leaves a residual.
    const std::vector<float> pattern = {0.125f, 0.5f, 0.25f, 0.75f, 0.375f, 0.625f, 0.125f, 0.5f};
    LevelHistory history;
    // Only lags -150 and +150 find eight pairs: the raised copy at -150, the call at +150.
    feed_calls(history, scaled(pattern, 1.0f, 0.25f), 850);
    feed_calls(history, pattern, 1150);
    const auto verdict = echo_correlation(history, utterance_of(pattern, 1000));
    EXPECT_EQ(verdict.lag_ms, 150);
    EXPECT_NEAR(verdict.residual, 0.0f, 1e-6);
}

TEST(EchoCorrelation, AHistoryOutOfSlotOrderIsStillSearched) {
    // The second half of the call first (a filled gap arrives late): the entries are no longer in
    // time order, and each target is still found.
    LevelHistory history;
    feed_calls(history, std::vector<float>(kCall.begin() + 6, kCall.end()), 1180);
    feed_calls(history, std::vector<float>(kCall.begin(), kCall.begin() + 6), 1000);
    ASSERT_FALSE(history.in_order);
    const auto verdict = echo_correlation(history, utterance_of(scaled(kCall, 0.5f), 1000));
    EXPECT_EQ(verdict.lag_ms, 0);
    EXPECT_NEAR(verdict.correlation, 1.0f, 1e-5);
    EXPECT_TRUE(verdict.is_echo);
}

TEST(EchoCorrelation, AnUtteranceAtTheSessionStartSkipsNegativeTargets) {
    LevelHistory history;
    feed_calls(history, kCall, 0);
    // At lag -150 the first five targets are negative: seven pairs remain, too few.
    const auto verdict = echo_correlation(history, utterance_of(kCall, 0));
    EXPECT_EQ(verdict.lag_ms, 0);
    EXPECT_TRUE(verdict.is_echo);
}

TEST(LevelHistory, PrunesBeforeTheWindowAndKeepsAnEntryExactlyAtTheCutoff) {
    LevelHistory history;
    push_level_history(history, loopback_frame(6820, 0.1f));
    push_level_history(history, loopback_frame(6850, 0.2f));
    push_level_history(history, loopback_frame(6880, 0.3f));
    AudioFrame microphone = utterance_of({0.5f}, 39970);
    push_level_history(history, microphone);  // advances the latest end to 40000, adds nothing
    EXPECT_EQ(history.latest_end_ms, 40000u);
    ASSERT_EQ(history.entries.size(), 2u);
    EXPECT_EQ(history.entries.front().start_ms, 6850u);
    EXPECT_NEAR(history.entries.front().rms, 0.2f, 1e-6);

    reset_level_history(history);
    EXPECT_TRUE(history.entries.empty());
    EXPECT_EQ(history.latest_end_ms, 0u);
    EXPECT_FALSE(history.previous_echo);
}

TEST(LevelHistory, AFrameWithoutSamplesHasLevelZero) {
    LevelHistory history;
    AudioFrame empty{{}, 30, 60, kLoopbackSource};
    push_level_history(history, empty);
    ASSERT_EQ(history.entries.size(), 1u);
    EXPECT_EQ(history.entries[0].rms, 0.0f);
}

}  // namespace
}  // namespace tsl::audio
