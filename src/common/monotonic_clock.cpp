/*
 * Measures steady-clock time from a start instant kept in a function-local static, which the
 * language initialises once even when threads race.
 */
#include "common/monotonic_clock.h"

#include <chrono>
#include <limits>

namespace tsl {

std::uint64_t monotonic_now_ns() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    // Read after start is set, so the first call yields about zero.
    const auto elapsed = Clock::now() - start;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (ns <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(ns);  // int64 nanoseconds never exceed the u64 range
}

}  // namespace tsl
