/*
 * Builds the detector's timing parameters from environment variables and converts mode names to
 * and from VadMode. load_vad_config reads each variable through read_vad_ms_variable, then passes
 * both values to new_vad_config, which repeats the range checks for direct callers and adds the
 * rule that ties the two together. The first failure is returned as an error naming the variable
 * concerned, and no partial configuration results.
 */
#include "vad/vad_config.h"

#include "common/text.h"
#include "common/whole_number.h"

#include <cstdlib>
#include <string>

namespace tsl::vad {
namespace {

Error out_of_range(std::string_view name, std::uint64_t minimum, std::uint64_t maximum,
                   std::uint64_t value) {
    return Error(fmt::format("{} must be between {} and {} milliseconds; got {}", name, minimum,
                             maximum, value));
}

}  // namespace

std::string_view to_string(VadMode mode) {
    switch (mode) {
        case VadMode::Shipped:
            return "shipped";
        case VadMode::Adaptive:
            return "adaptive";
        case VadMode::Off:
            return "off";
    }
    return "shipped";
}

Result<VadConfig> new_vad_config(std::uint64_t hangover_ms, std::uint64_t max_utterance_ms) {
    // Both bounds are inclusive: 100 and 2000 are accepted.
    if (hangover_ms < 100 || hangover_ms > 2000) {
        return fail(out_of_range(kHangoverVariable, 100, 2000, hangover_ms));
    }
    if (max_utterance_ms < 2000 || max_utterance_ms > 30000) {
        return fail(out_of_range(kMaxUtteranceVariable, 2000, 30000, max_utterance_ms));
    }
    // Given the ranges above, this can only reject 2000 with 2000. An equal pair would let the
    // maximum length compete with the hangover.
    if (hangover_ms >= max_utterance_ms) {
        return fail(fmt::format("{} ({}ms) must be shorter than {} ({}ms)", kHangoverVariable,
                                hangover_ms, kMaxUtteranceVariable, max_utterance_ms));
    }
    return VadConfig{hangover_ms, max_utterance_ms};
}

Result<std::uint64_t> read_vad_ms_variable(std::string_view name, std::uint64_t fallback,
                                           std::uint64_t minimum, std::uint64_t maximum) {
    // getenv needs a terminated string, which a string_view does not guarantee.
    const std::string variable(name);
    const char* raw = std::getenv(variable.c_str());
    // Only an unset variable gets the fallback, which is returned without a range check; a
    // variable that is set but unusable is an error.
    if (raw == nullptr) {
        return fallback;
    }
    if (!is_valid_utf8(raw)) {
        return fail(fmt::format("{} must be valid Unicode", name));
    }
    // Surrounding whitespace is trimmed before parsing.
    const auto value = parse_whole_number(trim(raw));
    if (!value) {
        return fail(fmt::format("{} must be an integer number of milliseconds", name));
    }
    if (*value < minimum || *value > maximum) {
        return fail(out_of_range(name, minimum, maximum, *value));
    }
    return *value;
}

Result<VadConfig> load_vad_config() {
    // The fallbacks, 600 and 5000, lie within their ranges, so an environment with neither
    // variable set gives a valid configuration.
    const auto hangover = read_vad_ms_variable(kHangoverVariable, 600, 100, 2000);
    if (!hangover) {
        return fail(hangover.error());
    }
    const auto maximum = read_vad_ms_variable(kMaxUtteranceVariable, 5000, 2000, 30000);
    if (!maximum) {
        return fail(maximum.error());
    }
    return new_vad_config(*hangover, *maximum);
}

Result<VadMode> parse_vad_mode(std::string_view text) {
    // Matching is exact and case-sensitive. "product" is a second name for Shipped, which
    // to_string writes back as "shipped".
    if (text == "shipped" || text == "product") {
        return VadMode::Shipped;
    }
    if (text == "adaptive") {
        return VadMode::Adaptive;
    }
    if (text == "off") {
        return VadMode::Off;
    }
    return fail(fmt::format("unknown VAD mode '{}'; expected shipped, adaptive or off", text));
}

}  // namespace tsl::vad
