#pragma once
// Another program busy beside a benchmark case: a child process that spins on one processor for
// as long as the object lives (and dies with the benchmark when that is killed), as a softphone or
// a meeting client keeps a processor of a support call's machine busy.
#include <sys/types.h>

namespace tsl::bench {

class BusyProcessor {
public:
    /// Starts the spinning child pinned to the last processor this process may run on.
    BusyProcessor();
    /// Stops the child when stop() has not.
    ~BusyProcessor();
    BusyProcessor(const BusyProcessor&) = delete;
    BusyProcessor& operator=(const BusyProcessor&) = delete;

    /// False when the child could not be started.
    bool started() const { return processor_ >= 0; }
    /// The processor the child spins on (-1 when it did not start).
    int processor() const { return processor_; }

    /// Kills the child and waits for it; false when it did not start or ended before (it did not
    /// keep its processor busy the whole time).
    bool stop();

private:
    pid_t child_ = -1;
    int processor_ = -1;
};

}  // namespace tsl::bench
