#pragma once
// Process-wide monotonic nanoseconds. Thread-safe.
#include <cstdint>

namespace tsl {

/// Nanoseconds since a start instant captured by the first call anywhere in the process.
/// Saturates at 2^64 - 1; never decreases.
std::uint64_t monotonic_now_ns();

}  // namespace tsl
