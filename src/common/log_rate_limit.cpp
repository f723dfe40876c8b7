/*
 * Keeps an allowance of lines per kind, refilled from the caller's clock and spent one per
 * admitted line; refused lines are counted until the next admitted one reports them.
 */
#include "common/log_rate_limit.h"

#include <utility>

namespace tsl::log {

std::optional<std::uint64_t> RateLimit::admit(std::string_view kind, std::uint64_t now_ns) {
    constexpr auto interval_ns =
        static_cast<std::uint64_t>(std::chrono::nanoseconds(kInterval).count());
    std::lock_guard lock(mutex_);
    auto it = kinds_.find(kind);
    if (it == kinds_.end()) {
        it = kinds_.emplace(std::string(kind), Kind{kBurst, now_ns, 0}).first;
    }
    Kind& state = it->second;
    if (now_ns > state.refilled_ns) {
        const std::uint64_t earned = (now_ns - state.refilled_ns) / interval_ns;
        if (state.allowance + earned >= kBurst) {
            state.allowance = kBurst;
            // At the full burst, leftover time is dropped.
            state.refilled_ns = now_ns;
        } else {
            state.allowance += static_cast<std::size_t>(earned);
            // Moves on by whole intervals only: 2.5 s after the last refill, two lines are earned
            // and the half second still counts towards the next.
            state.refilled_ns += earned * interval_ns;
        }
    }
    if (state.allowance == 0) {
        ++state.left_out;
        return std::nullopt;
    }
    --state.allowance;
    return std::exchange(state.left_out, 0);
}

std::string with_left_out_count(std::string line, std::uint64_t left_out) {
    if (left_out > 0) {
        line += fmt::format(" ({} more like this left out)", left_out);
    }
    return line;
}

}  // namespace tsl::log
