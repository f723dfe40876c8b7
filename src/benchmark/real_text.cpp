/*
 * Formats a double as JSON text by taking the shortest scientific digits from std::to_chars,
 * splitting them into a digit string and a decimal exponent, and laying them out again in plain or
 * exponent notation.
 */
#include "benchmark/real_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tsl::benchmark {

std::string real_json_text(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    // signbit also sees the sign of -0.0, which a comparison with zero would miss.
    const bool negative = std::signbit(value);
    const std::string sign = negative ? "-" : "";
    if (value == 0.0) {
        return sign + "0.0";
    }
    // The shortest round-trip digits in scientific form, "d.ddde±xx", taken apart.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                       std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    // atoi accepts the leading sign and zero padding, so "+02" gives 2; the string copy supplies
    // the terminator it needs.
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        std::string out = sign;
        if (exponent < 0) {
            out += "0.";
            // 0.00123 has digits "123" and exponent -3, so two zeros follow the point.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
            return out;
        }
        const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
        // 100 has digit "1" and exponent 2: three integer digits, hence two padding zeros and
        // ".0".
        if (digits.size() <= integer_digits) {
            out += digits;
            out.append(integer_digits - digits.size(), '0');
            out += ".0";
            return out;
        }
        // 12.5 has digits "125" and exponent 1, so the point goes after two digits.
        out += digits.substr(0, integer_digits);
        out += '.';
        out += digits.substr(integer_digits);
        return out;
    }
    std::string out = sign;
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    // to_string drops the zero padding: "e-07" becomes "e-7".
    out += std::to_string(std::abs(exponent));
    return out;
}

}  // namespace tsl::benchmark
