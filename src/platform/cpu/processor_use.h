#pragma once
// How busy the processors this process may run on have been: one reading of each one's busy time
// (from /proc/stat), of this process's own processor time, and of each of its threads' time and
// the processor it ran on last, to be compared with a later reading. Thread-safe (reads only).
#include <chrono>
#include <cstdint>
#include <vector>

namespace tsl::platform {

struct ProcessorTime {
    int processor = 0;  // the processor's number, as the affinity mask names it
    double busy_s = 0;  // its busy time since boot (not idle, not waiting on I/O)
};

struct ThreadUse {
    long id = 0;        // the thread's id
    int processor = 0;  // the processor it ran on last
    double cpu_s = 0;   // its processor time since it started
};

struct ProcessorUseReading {
    std::chrono::steady_clock::time_point taken{};
    // The processors of the affinity mask, by number (empty: unknown).
    std::vector<ProcessorTime> processors;
    double own_s = 0;  // this process's processor time since it started
    // This process's threads now (those that ended are left out).
    std::vector<ThreadUse> threads;
    bool busy_known = false;  // false when /proc/stat could not be read for each of them
};

/// A reading now, of the calling thread's affinity mask.
ProcessorUseReading read_processor_use();

}  // namespace tsl::platform
