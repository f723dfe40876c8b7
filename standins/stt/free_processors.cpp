#include "free_processors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tsl::standins {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadingEvery = 250ms;
constexpr auto kWindow = 1s;

}  // namespace

int free_processors_between(const platform::ProcessorUseReading& earlier,
                            const platform::ProcessorUseReading& later) {
    const int mask = std::max(1, later.processors);
    const double interval = std::chrono::duration<double>(later.taken - earlier.taken).count();
    if (!earlier.busy_known || !later.busy_known || earlier.processors != later.processors ||
        interval <= 0) {
        return mask;
    }
    const double others = (later.busy_s - earlier.busy_s) - (later.own_s - earlier.own_s);
    // A processor counts busy from a quarter of its time on: a program that spins on one shares
    // it with our decoding threads when they run there, so it shows well under all of it.
    const auto busy = static_cast<int>(std::floor(std::max(0.0, others) / interval + 0.75));
    return std::clamp(mask - busy, 0, mask);
}

Result<std::unique_ptr<ProcessorUseMeter>> ProcessorUseMeter::start() {
    std::unique_ptr<ProcessorUseMeter> meter(new ProcessorUseMeter);
    meter->readings_.push_back(platform::read_processor_use());
    try {
        meter->sampler_ = std::thread([raw = meter.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return fail(fmt::format("cannot start the processor meter's thread: {}", error.what()));
    }
    return meter;
}

ProcessorUseMeter::~ProcessorUseMeter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_asked_.notify_all();
    if (sampler_.joinable()) {
        sampler_.join();
    }
}

void ProcessorUseMeter::run() {
    std::unique_lock lock(mutex_);
    while (!stop_asked_.wait_for(lock, kReadingEvery, [this] { return stopping_; })) {
        lock.unlock();
        const auto reading = platform::read_processor_use();
        lock.lock();
        readings_.push_back(reading);
        while (readings_.size() > 1 && reading.taken - readings_[1].taken >= kWindow) {
            readings_.pop_front();
        }
    }
}

int ProcessorUseMeter::free_processors() {
    const auto now = platform::read_processor_use();
    std::lock_guard lock(mutex_);
    return free_processors_between(readings_.front(), now);
}

}  // namespace tsl::standins
