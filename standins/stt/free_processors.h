#pragma once
// Which processors of this process's affinity mask are free of other work: from two readings of
// each one's busy time, leaving out this process's own time there (the decodes measure their own
// processors, not themselves). A thread's time is counted on the processor it ran on last; the
// time of threads that ended between the readings (whisper.cpp starts its own for each graph) is
// shared out like the rest of the process's. A meter keeps readings of the last second in the
// background. Thread-safe.
#include "common/error.h"
#include "platform/cpu/processor_use.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tsl::standins {

/// This process's processor time on each processor (by number) over some time.
using OwnTime = std::map<int, double>;

/// This process's time between `earlier` and `later` on each of the mask's processors: each
/// thread's on the processor it ran on last; what ended threads took is shared out in the same
/// proportions (evenly over the mask when no thread of `later` ran).
OwnTime own_time_between(const platform::ProcessorUseReading& earlier,
                         const platform::ProcessorUseReading& later);

/// The processors of the mask (by number, ascending) that other programs left free between
/// `earlier` and `later`, this process's `own` time there left out: a processor counts busy from
/// a quarter of its time on (a program that spins on one shares it with our decoding threads when
/// they run there, so it shows well under all of it). Without a busy figure (or no time
/// between): the whole mask.
std::vector<int> free_processors_between(const platform::ProcessorUseReading& earlier,
                                         const platform::ProcessorUseReading& later,
                                         const OwnTime& own);

using ProcessorUseSource = std::function<platform::ProcessorUseReading()>;

class ProcessorUseMeter {
public:
    /// Takes a reading now (from `read`) and then every quarter second until the meter ends.
    static Result<std::unique_ptr<ProcessorUseMeter>> start(
        ProcessorUseSource read = platform::read_processor_use);
    ~ProcessorUseMeter();
    ProcessorUseMeter(const ProcessorUseMeter&) = delete;
    ProcessorUseMeter& operator=(const ProcessorUseMeter&) = delete;

    /// The free processors over about the last second.
    std::vector<int> free_processors();

private:
    struct Reading {
        platform::ProcessorUseReading use;
        OwnTime own;  // this process's time on each processor from the meter's start until then
    };

    explicit ProcessorUseMeter(ProcessorUseSource read) : read_(std::move(read)) {}
    void run();
    // A reading now, after `last` (under the lock).
    Reading reading_after(const Reading& last);

    ProcessorUseSource read_;
    std::mutex mutex_;
    std::condition_variable stop_asked_;
    bool stopping_ = false;
    std::deque<Reading> readings_;  // oldest first, about a second's worth
    std::thread sampler_;
};

}  // namespace tsl::standins
