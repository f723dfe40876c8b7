#pragma once
// Waiting for a child's end from a thread that does not own it: a descriptor that becomes
// readable once the process has ended (it is not reaped by the wait), and an event other threads
// raise to wake the waiter early. Thread-safe.
#include "common/error.h"
#include "platform/process/child_process.h"

#include <chrono>

namespace tsl::platform::process {

/// A descriptor readable once process `pid` has ended. The process must be a child that has not
/// been reaped yet. Fails with the system's reason.
Result<UniqueFd> watch_process_exit(int pid);

/// A wake-up one thread waits for and any thread raises; raised stays raised until cleared.
class WakeEvent {
public:
    /// Fails (and ends the process) only when no event descriptor can be made.
    WakeEvent();
    void raise();
    void clear();
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

/// What ended a wait.
enum class WaitEnd { ProcessEnded, Woken, TimedOut };

/// Waits until `process_exit` (may be empty: then only the event counts) is readable, `wake` is
/// raised, or `limit` (none: no limit) has passed. A process end wins over a wake-up.
WaitEnd wait_for_exit_or_wake(const UniqueFd& process_exit, const WakeEvent& wake,
                              std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace tsl::platform::process
