#pragma once
// The processors a thread may run on (its affinity mask). Thread-safe: each call acts on the
// calling thread only.
#include <vector>

namespace tsl::platform {

/// The processors the calling thread may run on, by number; empty when unknown.
std::vector<int> this_thread_processors();

/// Confines the calling thread to some processors while it lives (threads it starts meanwhile
/// inherit that), then gives it back the mask it had. Does nothing for an empty list, or when the
/// system refuses (a processor outside the process's mask).
class ThreadConfinement {
public:
    explicit ThreadConfinement(const std::vector<int>& processors);
    ~ThreadConfinement();
    ThreadConfinement(const ThreadConfinement&) = delete;
    ThreadConfinement& operator=(const ThreadConfinement&) = delete;

private:
    std::vector<int> previous_;  // empty: nothing to give back
};

}  // namespace tsl::platform
