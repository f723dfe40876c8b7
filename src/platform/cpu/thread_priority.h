#pragma once
// The scheduling priority of the calling thread. Thread-safe.

namespace tsl::platform {

/// Lowers the calling thread's priority by `steps` nice levels (threads it starts later inherit
/// it), so that the process's other threads run first when they wake; false when the system
/// refuses.
bool lower_this_thread_priority(int steps);

}  // namespace tsl::platform
