#pragma once
// A bound on how often log lines of one kind are written: the first few at once, then about one a
// second, and the first one written after a gap says how many of its kind were left out. So what
// others can make a program log (connections of strangers, a flood of bad frames) cannot fill the
// log or what stores it. A kind is a short fixed name of the place that logs. Thread-safe.
#include "common/log.h"
#include "common/monotonic_clock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::log {

class RateLimit {
public:
    /// Lines of one kind written at once before the rate holds.
    static constexpr std::size_t kBurst = 5;
    /// One more line of a kind may be written per interval.
    static constexpr std::chrono::milliseconds kInterval{1000};

    /// Whether a line of `kind` at `now_ns` (monotonic) may be written; when it may, how many
    /// lines of the kind were left out since the last one written.
    std::optional<std::uint64_t> admit(std::string_view kind, std::uint64_t now_ns);

private:
    struct Kind {
        std::size_t allowance = kBurst;
        std::uint64_t refilled_ns = 0;
        std::uint64_t left_out = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Kind, std::less<>> kinds_;
};

/// `line` as written after `left_out` lines of its kind were left out.
std::string with_left_out_count(std::string line, std::uint64_t left_out);

/// Writes the line to `stream` when `limit` admits a line of `kind` now; formats nothing otherwise.
template <class... Args>
void limited(RateLimit& limit, Stream stream, std::string_view kind,
             fmt::format_string<Args...> format, Args&&... args) {
    const auto left_out = limit.admit(kind, monotonic_now_ns());
    if (!left_out) {
        return;
    }
    write(stream, with_left_out_count(fmt::format(format, std::forward<Args>(args)...), *left_out));
}

}  // namespace tsl::log
