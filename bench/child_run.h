#pragma once
// One child process measured from outside: wall time from the fork to its exit, its total CPU
// time (user and system, every thread) and its peak resident memory, with its output discarded.
#include <map>
#include <string>
#include <vector>

namespace tsl::bench {

struct ChildRun {
    int exit_code = -1;  // -1 when it did not exit normally
    double wall_ms = 0;
    double cpu_ms = 0;
    double peak_mib = 0;
};

/// Runs `argv` (the first element is a path or a name looked up in PATH) with `env` added to this
/// process's environment, and waits for it.
ChildRun run_child(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env = {});

}  // namespace tsl::bench
