/*
 * Finds processors that other work leaves mostly idle, by taking this process's own time off each
 * one's busy time. A sampler thread keeps a short run of readings, and free_processors compares a
 * fresh one with the oldest kept. Each kept reading carries the own time summed since the meter
 * started, so the own time between two readings is the difference of their sums. One mutex guards
 * the readings and the stop flag.
 */
#include "free_processors.h"

#include "common/thread_start.h"

#include <fmt/format.h>

#include <algorithm>

namespace tsl::standins {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadingEvery = 250ms;
constexpr auto kWindow = 1s;
// Busy with other work from this share of a processor's time on.
constexpr double kBusyShare = 0.25;

std::vector<int> numbers_of(const platform::ProcessorUseReading& reading) {
    std::vector<int> numbers;
    for (const auto& processor : reading.processors) {
        numbers.push_back(processor.processor);
    }
    return numbers;
}

double time_on(const OwnTime& own, int processor) {
    const auto found = own.find(processor);
    return found != own.end() ? found->second : 0.0;
}

}  // namespace

OwnTime own_time_between(const platform::ProcessorUseReading& earlier,
                         const platform::ProcessorUseReading& later) {
    const std::vector<int> mask = numbers_of(later);
    OwnTime own;
    double seen = 0;
    for (const auto& thread : later.threads) {
        const auto before = std::find_if(earlier.threads.begin(), earlier.threads.end(),
                                         [&](const auto& t) { return t.id == thread.id; });
        const double took =
            std::max(0.0, thread.cpu_s - (before != earlier.threads.end() ? before->cpu_s : 0.0));
        // A thread's whole gain goes to the processor the later reading names for it; if that lies
        // outside the mask, the gain stays out of seen and falls into the rest below.
        if (took > 0 && std::find(mask.begin(), mask.end(), thread.processor) != mask.end()) {
            own[thread.processor] += took;
            seen += took;
        }
    }
    // The rest (threads that ended, and the threads' time not yet counted in whole ticks) is
    // shared out like what was seen.
    const double rest = std::max(0.0, later.own_s - earlier.own_s) - seen;
    if (rest > 0) {
        for (const int processor : mask) {
            // With 0.3 s seen on one processor, 0.1 s on another and 0.2 s left over, they get
            // 0.15 s and 0.05 s more. With nothing seen, the rest is split evenly.
            own[processor] += seen > 0 ? rest * time_on(own, processor) / seen
                                       : rest / static_cast<double>(mask.size());
        }
    }
    return own;
}

std::vector<int> free_processors_between(const platform::ProcessorUseReading& earlier,
                                         const platform::ProcessorUseReading& later,
                                         const OwnTime& own) {
    const std::vector<int> mask = numbers_of(later);
    const double interval = std::chrono::duration<double>(later.taken - earlier.taken).count();
    // Without comparable readings no processor can be ruled out, so the whole mask is returned.
    // Equal masks also let one index serve both readings in the loop below.
    if (!earlier.busy_known || !later.busy_known || numbers_of(earlier) != mask || interval <= 0) {
        return mask;
    }
    std::vector<int> free;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const double busy = later.processors[i].busy_s - earlier.processors[i].busy_s;
        // Over 1 s, 0.9 s busy with 0.7 s of it our own leaves 0.2 s, below the 0.25 s limit, so
        // the processor is free.
        if (busy - time_on(own, mask[i]) < kBusyShare * interval) {
            free.push_back(mask[i]);
        }
    }
    return free;
}

Result<std::unique_ptr<ProcessorUseMeter>> ProcessorUseMeter::start(ProcessorUseSource read) {
    std::unique_ptr<ProcessorUseMeter> meter(new ProcessorUseMeter(std::move(read)));
    // Taken before the thread starts, because the sampler and free_processors both use
    // readings_.back(), which needs at least one entry.
    meter->readings_.push_back({meter->read_(), {}});
    auto sampler =
        start_thread({"[stt]", "the processor use sampler"}, [raw = meter.get()] { raw->run(); });
    if (!sampler) {
        return fail(fmt::format("cannot start the processor meter's thread: {}",
                                sampler.error().chain().back()));
    }
    meter->sampler_ = std::move(*sampler);
    return meter;
}

ProcessorUseMeter::~ProcessorUseMeter() {
    {
        // Set under the mutex so the sampler cannot miss the stop between testing the flag and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_asked_.notify_all();
    if (sampler_.joinable()) {
        sampler_.join();
    }
}

ProcessorUseMeter::Reading ProcessorUseMeter::reading_after(const Reading& last) {
    Reading reading{read_(), last.own};
    for (const auto& [processor, took] : own_time_between(last.use, reading.use)) {
        reading.own[processor] += took;
    }
    return reading;
}

void ProcessorUseMeter::run() {
    std::unique_lock lock(mutex_);
    while (!stop_asked_.wait_for(lock, kReadingEvery, [this] { return stopping_; })) {
        readings_.push_back(reading_after(readings_.back()));
        // Drops the front only while the reading after it is itself a full window old, so the
        // comparison spans at least kWindow once enough readings exist.
        while (readings_.size() > 1 &&
               readings_.back().use.taken - readings_[1].use.taken >= kWindow) {
            readings_.pop_front();
        }
    }
}

std::vector<int> ProcessorUseMeter::free_processors() {
    std::lock_guard lock(mutex_);
    // Used for this call only and not stored, so frequent callers do not crowd the sampler's
    // readings.
    const Reading now = reading_after(readings_.back());
    const Reading& earlier = readings_.front();
    OwnTime own;
    for (const auto& [processor, total] : now.own) {
        own[processor] = total - time_on(earlier.own, processor);
    }
    return free_processors_between(earlier.use, now.use, own);
}

}  // namespace tsl::standins
