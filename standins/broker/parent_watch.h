#pragma once
// Ends the broker when the process that started it is gone, so a crashed application never leaves
// a broker behind. The watch runs on a thread of its own for the life of the process.
#include <cstdint>

namespace tsl::standin {

/// Whether `pid` still runs: the process exists and, when it was our parent at start, it still is.
bool parent_alive(std::int64_t pid, bool was_parent);

/// Checks every 200 ms; when the parent is gone, logs it and ends the process with code 0.
void start_parent_watch(std::int64_t pid);

}  // namespace tsl::standin
