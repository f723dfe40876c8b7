/*
 * Divides the free processors between final and best-effort decodes, and counts for the whole
 * process how long finals had to wait. A decode takes a ProcessorLease, whose destructor returns
 * the threads through give_back and wakes waiting finals. Finals wait until no best-effort decode
 * holds threads and then always get at least one; best-effort decodes never wait and may be turned
 * away. The counters have a mutex of their own, apart from the budget's.
 */
#include "processor_budget.h"

#include <algorithm>
#include <iterator>

namespace tsl::standins {
namespace {

std::mutex waits_mutex;
TslDecodeWaits process_waits{};

// The caller must hold waits_mutex, which is not recursive, so this must not lock it again.
void add_wait(std::chrono::nanoseconds waited) {
    const auto ns = static_cast<std::uint64_t>(waited.count());
    ++process_waits.waited_finals;
    process_waits.longest_wait_ns = std::max(process_waits.longest_wait_ns, ns);
    process_waits.total_wait_ns += ns;
}

void count_final(std::optional<std::chrono::nanoseconds> waited) {
    std::lock_guard lock(waits_mutex);
    ++process_waits.finals;
    if (waited) {
        add_wait(*waited);
    }
}

}  // namespace

// Adds a wait without counting another final: LiveStream::final reports here how long its own
// running partial took to stop.
void count_final_wait(std::chrono::nanoseconds waited) {
    std::lock_guard lock(waits_mutex);
    add_wait(waited);
}

void count_sized_final() {
    std::lock_guard lock(waits_mutex);
    ++process_waits.sized_finals;
}

void count_whole_window_retry() {
    std::lock_guard lock(waits_mutex);
    ++process_waits.whole_retries;
}

TslDecodeWaits final_waits_of_process() {
    std::lock_guard lock(waits_mutex);
    return process_waits;
}

// Leaves an equal share for each other open stream. With 8 free, 2 held and 2 other streams, 6 / 3
// gives 2 threads. A final always gets one thread, even when nothing is free.
int final_threads(int free, int held_by_finals, int other_open_streams, int limit) {
    const int left = std::max(0, free - held_by_finals);
    const int share = left / (1 + std::max(0, other_open_streams));
    return std::clamp(share, 1, std::max(1, limit));
}

// The same share before rounding, capped at the threads granted. With 1 processor left and 1 other
// stream it is 0.5 although one thread runs; with 5 left it is 2, not 2.5.
double final_share(int free, int held_by_finals, int other_open_streams, int limit) {
    const int left = std::max(0, free - held_by_finals);
    const double share = static_cast<double>(left) / (1 + std::max(0, other_open_streams));
    return std::min(
        share, static_cast<double>(final_threads(free, held_by_finals, other_open_streams, limit)));
}

// Picks the lowest places in the free list that no other final holds: free {0, 2, 3, 5}, held {2}
// and 2 threads give {0, 3}. The list may be shorter than the thread count, or empty.
std::vector<int> final_processors(const std::vector<int>& free, const std::multiset<int>& held,
                                  int threads) {
    std::vector<int> unheld;
    std::copy_if(free.begin(), free.end(), std::back_inserter(unheld),
                 [&](int processor) { return held.count(processor) == 0; });
    unheld.resize(std::min(unheld.size(), static_cast<std::size_t>(std::max(1, threads))));
    return unheld;
}

int best_effort_threads(int free, int held, int limit) {
    if (held == 0 && free <= 0) {
        return 1;  // one thread waits for nobody, and partials still come on a busy machine
    }
    // At most half of the free processors, and no more than are unheld: with 8 free, 0 held gives
    // 4 threads, 6 held gives 2 and 8 held gives 0.
    const int half = std::max(1, free / 2);
    return std::clamp(std::min(half, free - held), 0, std::max(1, limit));
}

ProcessorLease::ProcessorLease(ProcessorLease&& other) noexcept
    : budget_(other.budget_),
      threads_(other.threads_),
      processors_(std::move(other.processors_)),
      share_(other.share_),
      final_(other.final_) {
    // Only one of the two leases may give the threads back; otherwise they would be subtracted
    // twice.
    other.budget_ = nullptr;
}

// The lease points at its budget without owning it, so the budget must outlive every lease.
ProcessorLease::~ProcessorLease() {
    if (budget_ != nullptr) {
        budget_->give_back(*this);
    }
}

ProcessorBudget::ProcessorBudget(std::function<std::vector<int>()> free_processors)
    : free_processors_(std::move(free_processors)) {}

ProcessorLease ProcessorBudget::take_for_final(int limit) {
    // Read before locking, so a slow reading does not hold up other decodes taking or returning
    // leases.
    const std::vector<int> free = free_processors_();
    std::unique_lock lock(mutex_);
    std::optional<std::chrono::nanoseconds> waited;
    if (held_by_best_effort_ > 0) {
        const auto asked = std::chrono::steady_clock::now();
        finals_waiting_.fetch_add(1, std::memory_order_relaxed);
        // The wait releases the mutex, which give_back needs in order to return the best-effort
        // threads.
        freed_.wait(lock, [&] { return held_by_best_effort_ == 0; });
        finals_waiting_.fetch_sub(1, std::memory_order_relaxed);
        waited = std::chrono::steady_clock::now() - asked;
    }
    // Takes waits_mutex while mutex_ is held. Keep that order: code holding waits_mutex must not
    // call into the budget.
    count_final(waited);
    // The streams of the other speakers may need a final while this one runs; one whose final
    // already runs holds its threads.
    const int others = open_streams_ - 1 - running_finals_;
    const int free_count = static_cast<int>(free.size());
    // With 3 streams open and one other final running, others is 1. With no stream open it can be
    // negative, which final_threads treats as 0.
    const int threads = final_threads(free_count, held_by_finals_, others, limit);
    const double share = final_share(free_count, held_by_finals_, others, limit);
    std::vector<int> where = final_processors(free, processors_of_finals_, threads);
    held_by_finals_ += threads;
    processors_of_finals_.insert(where.begin(), where.end());
    ++running_finals_;
    return ProcessorLease(this, threads, std::move(where), share, true);
}

std::optional<ProcessorLease> ProcessorBudget::try_take_for_best_effort(int limit) {
    std::vector<int> free = free_processors_();
    std::lock_guard lock(mutex_);
    if (final_waiting()) {
        return std::nullopt;
    }
    const int threads = best_effort_threads(static_cast<int>(free.size()),
                                            held_by_finals_ + held_by_best_effort_, limit);
    if (threads <= 0) {
        // Happens only while other decodes hold threads; with none held, at least one thread is
        // granted.
        return std::nullopt;
    }
    held_by_best_effort_ += threads;
    // The lease carries the whole free list, not one processor per thread, and only its thread
    // count is recorded as held.
    return ProcessorLease(this, threads, std::move(free), threads, false);
}

void ProcessorBudget::stream_opened() {
    std::lock_guard lock(mutex_);
    ++open_streams_;
}

void ProcessorBudget::stream_closed() {
    std::lock_guard lock(mutex_);
    open_streams_ = std::max(0, open_streams_ - 1);
}

void ProcessorBudget::give_back(const ProcessorLease& lease) {
    {
        std::lock_guard lock(mutex_);
        if (lease.final_) {
            held_by_finals_ -= lease.threads_;
            for (const int processor : lease.processors_) {
                // Erasing by iterator removes a single entry; erasing by value would remove all
                // equal ones from the multiset.
                processors_of_finals_.erase(processors_of_finals_.find(processor));
            }
            --running_finals_;
        } else {
            held_by_best_effort_ -= lease.threads_;
        }
    }
    // Several finals may be waiting, and each checks the condition again. Notifying after the
    // unlock lets them take the mutex at once.
    freed_.notify_all();
}

}  // namespace tsl::standins
