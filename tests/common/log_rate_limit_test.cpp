// The bound on log lines of one kind: a burst at once, then one a second, the count of what was
// left out on the next line written, kinds counted apart, and the burst back after a quiet spell.
#include "common/log_rate_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tsl::test {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

TEST(LogRateLimit, ABurstThenOneASecondWithTheCountLeftOut) {
    log::RateLimit limit;
    struct Step {
        std::string_view kind;
        std::uint64_t at_ms;
        int times;
        // What each of the `times` lines gets: written with this left-out count, or none.
        std::vector<std::optional<std::uint64_t>> outcome;
    };
    const std::optional<std::uint64_t> dropped;
    const Step steps[] = {
        {"refused", 0, 5, {0, 0, 0, 0, 0}},
        {"refused", 10, 3, {dropped, dropped, dropped}},
        {"other", 20, 5, {0, 0, 0, 0, 0}},
        {"refused", 999, 1, {dropped}},
        {"refused", 1000, 2, {4, dropped}},
        {"refused", 1500, 1, {dropped}},
        {"refused", 2000, 1, {2}},
        {"other", 2020, 2, {0, 0}},
        // A quiet spell gives the whole burst back, and no more than that.
        {"refused", 60'000, 6, {0, 0, 0, 0, 0, dropped}},
        {"refused", 61'000, 1, {1}},
    };
    for (const auto& step : steps) {
        for (int i = 0; i < step.times; ++i) {
            SCOPED_TRACE(::testing::Message()
                         << step.kind << " at " << step.at_ms << " ms, #" << i);
            EXPECT_EQ(limit.admit(step.kind, step.at_ms * kMs), step.outcome[i]);
        }
    }
}

TEST(LogRateLimit, TheLineAfterAGapSaysHowManyWereLeftOut) {
    log::RateLimit limit;
    log::Capture capture;
    for (int i = 0; i < 200; ++i) {
        log::limited(limit, log::Stream::Err, "flood", "[broker] refused {}", i);
    }
    EXPECT_EQ(capture.err(),
              "[broker] refused 0\n[broker] refused 1\n[broker] refused 2\n[broker] refused "
              "3\n[broker] refused 4\n");
    EXPECT_EQ(log::with_left_out_count("[broker] refused 9", 195),
              "[broker] refused 9 (195 more like this left out)");
    EXPECT_EQ(log::with_left_out_count("[broker] refused 9", 0), "[broker] refused 9");
}

}  // namespace
}  // namespace tsl::test
