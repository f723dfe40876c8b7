#pragma once
// The processors that the decodes of one loaded model may use at once. Running more decoding
// threads than there are processors makes every decode slower (whisper.cpp's threads wait for each
// other at each step), so a decode takes its threads from this budget first. A final result goes
// before every partial: it waits for its threads, no partial starts while it waits, and a running
// partial is asked to stop. A partial is best effort: it runs only on threads nobody waits for.
// Thread-safe.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tsl::standins {

class ProcessorBudget;

/// Threads taken from a budget; they go back when the lease ends. Move-only.
class ProcessorLease {
public:
    ProcessorLease(ProcessorLease&& other) noexcept;
    ProcessorLease& operator=(ProcessorLease&&) = delete;
    ProcessorLease(const ProcessorLease&) = delete;
    ProcessorLease& operator=(const ProcessorLease&) = delete;
    ~ProcessorLease();

    int threads() const { return threads_; }

private:
    friend class ProcessorBudget;
    ProcessorLease(ProcessorBudget* budget, int threads) : budget_(budget), threads_(threads) {}
    ProcessorBudget* budget_;
    int threads_;
};

class ProcessorBudget {
public:
    /// `processors` below 1 count as 1.
    explicit ProcessorBudget(int processors);

    int processors() const { return processors_; }

    /// Waits until `threads` (cut to the budget, at least 1) are free, then takes them.
    ProcessorLease take_for_final(int threads);

    /// Takes `threads` (cut to the budget, at least 1) when that many are free and no final waits;
    /// nothing otherwise.
    std::optional<ProcessorLease> try_take_for_partial(int threads);

    /// True while a final waits for threads: a running partial should stop.
    bool final_waiting() const { return finals_waiting_.load(std::memory_order_relaxed) > 0; }

private:
    friend class ProcessorLease;
    int cut(int threads) const;
    void give_back(int threads);

    const int processors_;
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
    std::atomic<int> finals_waiting_{0};
};

}  // namespace tsl::standins
