/*
 * Pins down the accepted values and exact error texts of the voice-activity settings, through
 * direct construction, environment loading and mode-name parsing. The two configuration tests walk
 * tables of cases and compare either the resulting numbers or the full message, so rewording an
 * error breaks them. The loading test also changes the process environment, which it clears before
 * it ends.
 */
#include "vad/vad_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace tsl::vad {
namespace {

TEST(NewVadConfig, RangeChecksComeBeforeTheOrderCheck) {
    struct Case {
        std::uint64_t hangover;
        std::uint64_t maximum;
        const char* error;  // nullptr: accepted
    };
    // Both ranges include their ends, but the order check is strict: 1999/2000 passes while
    // 2000/2000 fails. The 6000/5000 row breaks the range and the order at once, and expects the
    // range message.
    const Case cases[] = {
        {600, 5000, nullptr},
        {100, 2000, nullptr},
        {1999, 2000, nullptr},
        {50, 5000, "TESSALINE_VAD_HANGOVER_MS must be between 100 and 2000 milliseconds; got 50"},
        {6000, 5000, "TESSALINE_VAD_HANGOVER_MS must be between 100 and 2000 milliseconds; got 6000"},
        {600, 1999,
         "TESSALINE_VAD_MAX_UTTERANCE_MS must be between 2000 and 30000 milliseconds; got 1999"},
        {600, 30001,
         "TESSALINE_VAD_MAX_UTTERANCE_MS must be between 2000 and 30000 milliseconds; got 30001"},
        {2000, 2000,
         "TESSALINE_VAD_HANGOVER_MS (2000ms) must be shorter than TESSALINE_VAD_MAX_UTTERANCE_MS "
         "(2000ms)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hangover << "/" << c.maximum);
        const auto config = new_vad_config(c.hangover, c.maximum);
        if (c.error == nullptr) {
            // ASSERT leaves the test on failure, so the dereference below never touches an error
            // result; later rows are then not run.
            ASSERT_TRUE(config);
            EXPECT_EQ(config->hangover_ms, c.hangover);
        } else {
            ASSERT_FALSE(config);
            EXPECT_EQ(config.error().message(), c.error);
        }
    }
}

TEST(LoadVadConfig, ReadsAndChecksTheEnvironment) {
    struct Case {
        // nullopt means the variable is unset and the default applies, whereas an empty string is
        // a set value and is rejected.
        std::optional<const char*> hangover;
        std::optional<const char*> maximum;
        const char* expected;  // "h/m" or the error text
    };
    // Surrounding spaces and a leading plus are accepted, a unit suffix or minus sign is not. In
    // the 99/x row both values are bad, and the hangover range error must win over the unparsable
    // maximum.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "600/5000"},
        {" 600 ", std::nullopt, "600/5000"},
        {"+700", "+8000", "700/8000"},
        {"600ms", std::nullopt, "TESSALINE_VAD_HANGOVER_MS must be an integer number of milliseconds"},
        {"-600", std::nullopt, "TESSALINE_VAD_HANGOVER_MS must be an integer number of milliseconds"},
        {"", std::nullopt, "TESSALINE_VAD_HANGOVER_MS must be an integer number of milliseconds"},
        {"+", std::nullopt, "TESSALINE_VAD_HANGOVER_MS must be an integer number of milliseconds"},
        {"99", "x", "TESSALINE_VAD_HANGOVER_MS must be between 100 and 2000 milliseconds; got 99"},
        {"600", "40000",
         "TESSALINE_VAD_MAX_UTTERANCE_MS must be between 2000 and 30000 milliseconds; got 40000"},
        {"2000", "2000",
         "TESSALINE_VAD_HANGOVER_MS (2000ms) must be shorter than TESSALINE_VAD_MAX_UTTERANCE_MS "
         "(2000ms)"},
        {"\xff", std::nullopt, "TESSALINE_VAD_HANGOVER_MS must be valid Unicode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto set = [](const char* name, const std::optional<const char*>& value) {
            if (value) {
                setenv(name, *value, 1);
            } else {
                // Unsetting matters as much as setting, since a value from the previous row would
                // otherwise leak into this one.
                unsetenv(name);
            }
        };
        set("TESSALINE_VAD_HANGOVER_MS", c.hangover);
        set("TESSALINE_VAD_MAX_UTTERANCE_MS", c.maximum);
        const auto config = load_vad_config();
        const std::string got = config ? fmt::format("{}/{}", config->hangover_ms,
                                                     config->max_utterance_ms)
                                       : config.error().message();
        EXPECT_EQ(got, c.expected);
    }
    // Later tests in the same process would otherwise inherit the last row's invalid byte.
    unsetenv("TESSALINE_VAD_HANGOVER_MS");
    unsetenv("TESSALINE_VAD_MAX_UTTERANCE_MS");
}

TEST(ParseVadMode, ExactNames) {
    EXPECT_EQ(parse_vad_mode("shipped").value(), VadMode::Shipped);
    EXPECT_EQ(parse_vad_mode("product").value(), VadMode::Shipped);
    EXPECT_EQ(parse_vad_mode("adaptive").value(), VadMode::Adaptive);
    EXPECT_EQ(parse_vad_mode("off").value(), VadMode::Off);
    // Matching is case-sensitive, and the message omits the accepted alias "product".
    EXPECT_EQ(parse_vad_mode("Shipped").error().message(),
              "unknown VAD mode 'Shipped'; expected shipped, adaptive or off");
    // Unlike the numeric variables, mode names are not trimmed.
    EXPECT_FALSE(parse_vad_mode(" off"));
}

}  // namespace
}  // namespace tsl::vad
