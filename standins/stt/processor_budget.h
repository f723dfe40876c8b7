#pragma once
// The processors that the decodes of one loaded model share. Running more decoding threads than
// there are free processors makes every decode slower (whisper.cpp's threads wait for each other
// at each step), so a decode takes its threads from the processors that other programs leave free
// (a figure the budget asks for at each decode), less what the model's running decodes hold, and
// runs them there: a decode never waits for a processor that other work keeps busy while another
// one is free.
//
// A final result goes before all best-effort work (the partials): while it waits none starts and
// the running ones are asked to stop, and it waits only for those to stop, never for another
// final: finals share the processors, each leaving a share to the other open streams that may need
// a final meanwhile. Thread-safe.
#include "decode_waits.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tsl::standins {

/// The threads of a final: an equal share, between itself and `other_open_streams`, of the `free`
/// processors that running finals do not hold; at least 1, at most `limit`.
int final_threads(int free, int held_by_finals, int other_open_streams, int limit);

/// The processors that a final with those figures can count on as its own: its threads, or, when
/// its equal share is less than one processor, that share (0 when none is left it).
double final_share(int free, int held_by_finals, int other_open_streams, int limit);

/// The threads of a best-effort decode: half the `free` processors (at least 1), cut to what the
/// running decodes leave and to `limit`; 0 when nothing is left. With none of the model's decodes
/// running it is 1 even when other programs keep every processor busy: a single thread waits for
/// no other, and partials still come on a busy machine.
int best_effort_threads(int free, int held, int limit);

/// The processors a final with `threads` threads runs on: that many of the `free` ones that no
/// running final is confined to (`held`); empty (the whole mask, where the system moves it to a
/// processor as one comes free) when running finals hold every free one or none is free.
std::vector<int> final_processors(const std::vector<int>& free, const std::multiset<int>& held,
                                  int threads);

/// How long finals waited for best-effort work to stop, counted for the whole process so that a
/// benchmark can read them through the runtime.
TslDecodeWaits final_waits_of_process();

/// Counts a final's wait for best-effort work of its own stream to stop (outside any budget).
void count_final_wait(std::chrono::nanoseconds waited);

/// Counts a final decoded over a window sized to its audio instead of the whole one.
void count_sized_final();

/// Counts a final that tried the whole window again after sized ones (WholeWindowCost).
void count_whole_window_retry();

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
    /// The processors the decode runs on (for a final, those of final_processors); empty: the
    /// whole mask.
    const std::vector<int>& processors() const { return processors_; }
    /// The processors the decode can count on as its own (for a final, final_share; for
    /// best-effort work, its threads).
    double share() const { return share_; }

private:
    friend class ProcessorBudget;
    ProcessorLease(ProcessorBudget* budget, int threads, std::vector<int> processors, double share,
                   bool final)
        : budget_(budget),
          threads_(threads),
          processors_(std::move(processors)),
          share_(share),
          final_(final) {}
    ProcessorBudget* budget_;
    int threads_;
    std::vector<int> processors_;
    double share_;
    bool final_;
};

class ProcessorBudget {
public:
    /// `free_processors` answers the processors other programs leave free, by number.
    explicit ProcessorBudget(std::function<std::vector<int>()> free_processors);

    /// Waits until no best-effort decode runs (asking them to stop), then takes its share; the
    /// share counts the other speakers' running finals and open streams.
    ProcessorLease take_for_final(int limit);

    /// Takes threads for best-effort work when some are left and no final waits; nothing otherwise.
    std::optional<ProcessorLease> try_take_for_best_effort(int limit);

    /// True while a final waits: running best-effort work should stop.
    bool final_waiting() const { return finals_waiting_.load(std::memory_order_relaxed) > 0; }

    /// An open stream (an utterance being spoken) that may need a final soon.
    void stream_opened();
    void stream_closed();

private:
    friend class ProcessorLease;
    void give_back(const ProcessorLease& lease);

    std::function<std::vector<int>()> free_processors_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    int held_by_finals_ = 0;
    std::multiset<int> processors_of_finals_;  // those running finals are confined to
    int held_by_best_effort_ = 0;
    int running_finals_ = 0;
    int open_streams_ = 0;
    std::atomic<int> finals_waiting_{0};
};

}  // namespace tsl::standins
