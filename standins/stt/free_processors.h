#pragma once
// Which processors of this process's affinity mask are free of other work: from two readings of
// their busy time, leaving out this process's own time (the decodes measure their own processors,
// not themselves). A meter keeps readings of the last second in the background. Thread-safe.
#include "common/error.h"
#include "platform/cpu/processor_use.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tsl::standins {

/// Processors of the mask that other programs left free between `earlier` and `later`: the
/// mask less the processors they kept busy, one counted busy from a quarter of its time on (a
/// program that spins on a processor our threads share shows well under all of it); between 0
/// and the mask. Without a busy figure (or no time between): the whole mask.
int free_processors_between(const platform::ProcessorUseReading& earlier,
                            const platform::ProcessorUseReading& later);

class ProcessorUseMeter {
public:
    /// Takes a reading now and then every quarter second until the meter ends.
    static Result<std::unique_ptr<ProcessorUseMeter>> start();
    ~ProcessorUseMeter();
    ProcessorUseMeter(const ProcessorUseMeter&) = delete;
    ProcessorUseMeter& operator=(const ProcessorUseMeter&) = delete;

    /// The free processors over about the last second.
    int free_processors();

private:
    ProcessorUseMeter() = default;
    void run();

    std::mutex mutex_;
    std::condition_variable stop_asked_;
    bool stopping_ = false;
    std::deque<platform::ProcessorUseReading> readings_;  // oldest first, about a second's worth
    std::thread sampler_;
};

}  // namespace tsl::standins
