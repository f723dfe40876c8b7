/*
 * Checks how the number of whisper threads is chosen and described. The core counts and the
 * override are passed in as arguments, so the results do not depend on the machine. A count of 0
 * stands for unknown, and an override that cannot be used falls back to the choice made from the
 * counts.
 */
#include "stt/whisper_threads.h"

#include "common/log.h"

#include <gtest/gtest.h>

namespace tsl::stt {
namespace {

TEST(WhisperThreads, DefaultFollowsTheCoreCounts) {
    struct Case {
        std::uint64_t physical;
        std::uint64_t logical;
        std::int32_t chosen;
    };
    // The rows fit one rule: the physical count, at most 8, and one fewer when it equals the
    // logical count, as 6 and 6 give 5.
    constexpr Case kCases[] = {
        {8, 16, 8},
        {12, 24, 8},
        {4, 4, 3},
        {1, 1, 1},
        {6, 6, 5},
        {4, 0, 4},  // no logical count: the physical count
        {0, 16, 8},
        {0, 6, 3},
        {0, 1, 1},  // no physical count: half the logical count, at least
                    // 1
        {0, 0, 4},  // nothing known
        {32, 64, 8},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.physical << " physical, " << c.logical << " logical");
        const auto threads = choose_whisper_threads(c.physical, c.logical, std::nullopt);
        EXPECT_EQ(threads, (WhisperThreads{c.physical, c.logical, c.chosen, false}));
    }
}

TEST(WhisperThreads, OverrideIsCappedAndInvalidValuesWarn) {
    struct Case {
        const char* value;
        std::int32_t chosen;
        bool overridden;
        bool warns;
    };
    // With 8 physical and 16 logical cores the default is 8, so a rejected value shows as 8.
    // Surrounding blanks and a plus sign are accepted, and a blank value counts as unset and gives
    // no warning.
    constexpr Case kCases[] = {
        {" 3 ", 3, true, false},   {"+3", 3, true, false},
        {"64", 16, true, false},  // capped at the logical count
        {"0", 8, false, true},     {"-3", 8, false, true},
        {"3x", 8, false, true},    {"1234567890123456789012345", 8, false, true},
        {"", 8, false, false},     {"   ", 8, false, false},
        {"\xFF", 8, false, false},  // not valid Unicode: ignored silently
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        // A new capture for each row keeps one row's warning out of the next.
        log::Capture capture;
        const auto threads = choose_whisper_threads(8, 16, std::string(c.value));
        EXPECT_EQ(threads.chosen, c.chosen);
        EXPECT_EQ(threads.overridden, c.overridden);
        EXPECT_EQ(!capture.err().empty(), c.warns);
    }
    log::Capture capture;
    // The warning quotes the value without its surrounding blanks.
    choose_whisper_threads(8, 16, std::string(" 3x "));
    EXPECT_EQ(capture.err(),
              "[stt] ignoring TESSALINE_STT_THREADS=3x — expected a positive integer\n");
}

// Without a logical count the cap is the physical count, and without both it is 4.
TEST(WhisperThreads, OverrideCapFallsBackToPhysicalThenFour) {
    EXPECT_EQ(choose_whisper_threads(6, 0, std::string("64")).chosen, 6);
    EXPECT_EQ(choose_whisper_threads(0, 0, std::string("64")).chosen, 4);
}

TEST(WhisperThreads, DescribedWithCountsAndOverride) {
    EXPECT_EQ(describe_whisper_threads({8, 16, 8, false}), "8 (8 physical / 16 logical cores)");
    EXPECT_EQ(describe_whisper_threads({0, 0, 3, true}),
              "3 (unknown physical / unknown logical cores, TESSALINE_STT_THREADS override)");
}

}  // namespace
}  // namespace tsl::stt
