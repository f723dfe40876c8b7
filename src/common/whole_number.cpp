/*
 * Turns text into an unsigned 64-bit number digit by digit, telling empty, malformed and too large
 * input apart.
 */
#include "common/whole_number.h"

#include <limits>

namespace tsl {

Result<std::uint64_t> parse_whole_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) {
            return fail("invalid digit found in string");
        }
    }
    if (text.empty()) {
        return fail("cannot parse integer from empty string");
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return fail("invalid digit found in string");
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + digit against the maximum without wrapping: after
        // 1844674407370955161, digit 5 still fits and 6 does not.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            // The scan goes on, so a later non-digit is reported in preference to the overflow.
            overflow = true;
        } else {
            value = value * 10 + digit;
        }
    }
    if (overflow) {
        return fail("number too large to fit in target type");
    }
    return value;
}

}  // namespace tsl
