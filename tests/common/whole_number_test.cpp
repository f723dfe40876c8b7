/*
 * Runs parse_whole_number over a table of texts and checks for each whether a number comes back
 * and, if so, which one.
 */
#include "common/whole_number.h"

#include <gtest/gtest.h>

#include <optional>

namespace tsl {
namespace {

TEST(WholeNumber, AcceptsPlusAndDigitsOnly) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // 18446744073709551615 is the largest 64-bit unsigned value; one more must be refused, not
    // wrapped round to 0.
    const Case cases[] = {
        {"0", 0},
        {"+3", 3},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-5", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"5.0", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_whole_number(c.text);
        // A mismatch ends the test here, so *parsed below is read only when it holds a value.
        ASSERT_EQ(parsed.has_value(), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(*parsed, *c.value);
        }
    }
}

}  // namespace
}  // namespace tsl
