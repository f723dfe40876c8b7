#pragma once
// One process's line of /proc/<pid>/stat, for tests that watch child processes: what it is
// called, whether it has ended, its parent and the processor time it used. Pure reads.
#include <cstdint>
#include <optional>
#include <string>

namespace tsl::test {

struct ProcessStat {
    std::string name;
    /// 'R', 'S', 'Z' (ended, not yet collected by its parent), ...
    char state = '?';
    int parent = 0;
    /// User and system time, in clock ticks.
    std::uint64_t processor_ticks = 0;
    /// When it started, in clock ticks after the machine booted.
    std::uint64_t start_ticks = 0;
};

/// The process's line, or nothing when there is no such process.
std::optional<ProcessStat> read_process_stat(int pid);

}  // namespace tsl::test
