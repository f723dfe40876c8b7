#include "processor_budget.h"

#include <algorithm>

namespace tsl::standins {

ProcessorLease::ProcessorLease(ProcessorLease&& other) noexcept
    : budget_(other.budget_), threads_(other.threads_) {
    other.budget_ = nullptr;
}

ProcessorLease::~ProcessorLease() {
    if (budget_ != nullptr) {
        budget_->give_back(threads_);
    }
}

ProcessorBudget::ProcessorBudget(int processors)
    : processors_(std::max(1, processors)), free_(processors_) {}

int ProcessorBudget::cut(int threads) const {
    return std::clamp(threads, 1, processors_);
}

ProcessorLease ProcessorBudget::take_for_final(int threads) {
    const int wanted = cut(threads);
    std::unique_lock lock(mutex_);
    if (free_ < wanted) {
        finals_waiting_.fetch_add(1, std::memory_order_relaxed);
        freed_.wait(lock, [&] { return free_ >= wanted; });
        finals_waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    free_ -= wanted;
    return ProcessorLease(this, wanted);
}

std::optional<ProcessorLease> ProcessorBudget::try_take_for_partial(int threads) {
    const int wanted = cut(threads);
    std::lock_guard lock(mutex_);
    if (final_waiting() || free_ < wanted) {
        return std::nullopt;
    }
    free_ -= wanted;
    return ProcessorLease(this, wanted);
}

void ProcessorBudget::give_back(int threads) {
    {
        std::lock_guard lock(mutex_);
        free_ += threads;
    }
    freed_.notify_all();
}

}  // namespace tsl::standins
