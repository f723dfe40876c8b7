#pragma once
// Another program busy beside a benchmark case: a child process pinned to one processor that
// spins there all the time (as a softphone or a meeting client keeps a processor of a support
// call's machine busy) or takes half of it in turns of 10 ms busy and 10 ms asleep, at normal
// priority, for as long as the object lives (and dies with the benchmark when that is killed).
#include <sys/types.h>

namespace tsl::bench {

enum class BusyShare { Whole, Half };

class BusyProcessor {
public:
    /// Starts the child on `processor`.
    BusyProcessor(int processor, BusyShare share);
    /// Stops the child when stop() has not.
    ~BusyProcessor();
    BusyProcessor(const BusyProcessor&) = delete;
    BusyProcessor& operator=(const BusyProcessor&) = delete;

    /// False when the child could not be started.
    bool started() const { return started_; }
    int processor() const { return processor_; }

    /// Kills the child and waits for it; false when it did not start or ended before (it did not
    /// keep its processor busy the whole time).
    bool stop();

private:
    pid_t child_ = -1;
    bool started_ = false;
    int processor_;
};

}  // namespace tsl::bench
