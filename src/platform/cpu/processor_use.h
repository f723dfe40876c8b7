#pragma once
// How busy the processors this process may run on have been: one reading of their busy time (from
// /proc/stat) and of this process's own processor time, to be compared with a later reading.
// Thread-safe (reads only).
#include <chrono>
#include <cstdint>

namespace tsl::platform {

struct ProcessorUseReading {
    std::chrono::steady_clock::time_point taken{};
    int processors = 0;       // processors of the affinity mask (0: unknown)
    double busy_s = 0;        // their busy time since boot, summed (not idle, not waiting on I/O)
    double own_s = 0;         // this process's processor time since it started
    bool busy_known = false;  // false when /proc/stat could not be read
};

/// A reading now.
ProcessorUseReading read_processor_use();

}  // namespace tsl::platform
