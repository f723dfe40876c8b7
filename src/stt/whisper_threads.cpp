/*
 * Picks the number of decoding threads and describes the choice. The core counts give a default
 * first, which stands unless the environment variable holds a usable number; that number is then
 * capped by the cores. The rule itself takes counts and text as arguments, and only
 * whisper_threads touches the machine and the environment.
 */
#include "stt/whisper_threads.h"

#include "common/log.h"
#include "common/text.h"
#include "common/whole_number.h"
#include "platform/cpu/processor_counts.h"
#include "stt/transcript_text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tsl::stt {
namespace {

// Leaves one logical core free where it can: 4 physical and 8 logical give 4, but 4 and 4 give 3.
// With only 12 logical known the result is 6, and with nothing known 4.
std::int32_t default_threads(std::uint64_t physical, std::uint64_t logical) {
    std::uint64_t guess = 4;
    if (physical > 0) {
        guess = logical > 0 ? std::min(physical, logical - 1) : physical;
    } else if (logical > 0) {
        guess = logical / 2;
    }
    // One logical core yields 0 in either branch above, so the lower bound is needed; 16 physical
    // and 32 logical come down to 8.
    return static_cast<std::int32_t>(std::clamp<std::uint64_t>(guess, 1, 8));
}

std::string count_text(std::uint64_t count) {
    return count == 0 ? std::string("unknown") : std::to_string(count);
}

}  // namespace

WhisperThreads choose_whisper_threads(std::uint64_t physical_cores, std::uint64_t logical_cores,
                                      const std::optional<std::string>& variable) {
    WhisperThreads threads{physical_cores, logical_cores,
                           default_threads(physical_cores, logical_cores), false};
    if (!variable || !is_valid_utf8(*variable)) {
        return threads;
    }
    const std::string_view value = trim_unicode_space(*variable);
    if (value.empty()) {
        return threads;
    }
    const auto parsed = parse_whole_number(value);
    // Zero parses as a number but is refused like any other bad value.
    if (!parsed || *parsed == 0) {
        log::error("[stt] ignoring {}={} — expected a positive integer", kSttThreadsVariable,
                   value);
        return threads;
    }
    // The limit of 8 binds only the default: with 16 logical cores an override of 12 stays 12,
    // while 64 becomes 16.
    const std::uint64_t cap = logical_cores > 0    ? logical_cores
                              : physical_cores > 0 ? physical_cores
                                                   : 4;
    // Bounded by the int32 maximum as well, so the cast below cannot overflow.
    const std::uint64_t chosen = std::min(
        {*parsed, cap, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())});
    threads.chosen = static_cast<std::int32_t>(chosen);
    threads.overridden = true;
    return threads;
}

WhisperThreads whisper_threads() {
    const char* raw = std::getenv(kSttThreadsVariable);
    return choose_whisper_threads(platform::physical_core_count(), platform::logical_core_count(),
                                  raw ? std::optional<std::string>(raw) : std::nullopt);
}

std::string describe_whisper_threads(const WhisperThreads& threads) {
    return fmt::format(
        "{} ({} physical / {} logical cores{})", threads.chosen, count_text(threads.physical_cores),
        count_text(threads.logical_cores),
        threads.overridden ? fmt::format(", {} override", kSttThreadsVariable) : std::string());
}

}  // namespace tsl::stt
