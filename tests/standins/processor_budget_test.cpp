// The processors that the decodes of one model share: how many are free of other work (from
// readings of busy time made up here), how many threads finals and best-effort decodes take, and
// the order in which they get them.
#include "free_processors.h"
#include "processor_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <vector>
#include <thread>
#include <utility>

namespace tsl::standins {
namespace {

using namespace std::chrono_literals;

// A reading at `at_s` of processors 6 and 7 with these busy times and this process's time.
platform::ProcessorUseReading reading_of_two(double at_s, double busy_6, double busy_7,
                                             double own_s) {
    platform::ProcessorUseReading made;
    made.taken = std::chrono::steady_clock::time_point{} +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(at_s));
    made.processors = {{6, busy_6}, {7, busy_7}};
    made.own_s = own_s;
    made.busy_known = true;
    return made;
}

TEST(FreeProcessors, ProcessorsBusyWithOtherWorkAreLeftOutButNeverOurOwn) {
    struct Case {
        const char* what;
        double busy_6, busy_7;  // busy time of each processor over one second
        OwnTime own;            // of it, this process's own
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"idle", 0.05, 0.02, {}, {6, 7}},
        {"our own decode on both", 1.0, 1.0, {{6, 1.0}, {7, 1.0}}, {6, 7}},
        {"a busy loop on 7 beside our decode on 6", 1.0, 1.0, {{6, 1.0}}, {6}},
        {"the same figures with the loop on 6", 1.0, 1.0, {{7, 1.0}}, {7}},
        {"a busy loop alone", 0.0, 1.0, {}, {6}},
        {"a compiler on both", 1.0, 1.0, {}, {}},
        {"half of each taken", 0.5, 0.5, {}, {}},
        {"half of each taken beside our decode on both", 1.0, 1.0, {{6, 0.5}, {7, 0.5}}, {}},
        {"a little background work", 0.2, 0.1, {}, {6, 7}},
        {"a busy loop that shares its processor with our thread",
         1.0,
         1.0,
         {{6, 1.0}, {7, 0.4}},
         {6}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(free_processors_between(
                      reading_of_two(10.0, 100.0, 100.0, 50.0),
                      reading_of_two(11.0, 100.0 + c.busy_6, 100.0 + c.busy_7, 50.0), c.own),
                  c.expected)
            << c.what;
    }
    // Without a busy figure, or with no time between the readings: the whole mask.
    auto unknown = reading_of_two(11.0, 101.0, 101.0, 50.0);
    unknown.busy_known = false;
    EXPECT_EQ(free_processors_between(reading_of_two(10.0, 100, 100, 50), unknown, {}),
              (std::vector<int>{6, 7}));
    EXPECT_EQ(free_processors_between(reading_of_two(10.0, 100, 100, 50),
                                      reading_of_two(10.0, 101, 101, 50), {}),
              (std::vector<int>{6, 7}));
}

TEST(FreeProcessors, OurTimeIsCountedWhereOurThreadsRan) {
    auto earlier = reading_of_two(10.0, 100, 100, 50.0);
    earlier.threads = {{1, 6, 20.0}, {2, 7, 5.0}};
    struct Case {
        const char* what;
        std::vector<platform::ThreadUse> threads;
        double own_s;  // the process's time over the second
        OwnTime expected;
    };
    const Case cases[] = {
        {"each thread on its processor", {{1, 6, 20.8}, {2, 7, 5.2}}, 1.0, {{6, 0.8}, {7, 0.2}}},
        {"a thread that moved counts where it ran last",
         {{1, 7, 21.0}, {2, 7, 5.0}},
         1.0,
         {{7, 1.0}}},
        {"a thread that started since", {{1, 6, 20.0}, {2, 7, 5.0}, {3, 6, 0.5}}, 0.5, {{6, 0.5}}},
        // whisper.cpp's threads of a graph that ended: shared out like the seen time
        {"threads that ended", {{1, 6, 20.5}, {2, 7, 5.0}}, 1.0, {{6, 1.0}}},
        {"no thread seen", {{1, 6, 20.0}, {2, 7, 5.0}}, 1.0, {{6, 0.5}, {7, 0.5}}},
    };
    for (const auto& c : cases) {
        auto later = reading_of_two(11.0, 101, 101, 50.0 + c.own_s);
        later.threads = c.threads;
        const OwnTime own = own_time_between(earlier, later);
        for (const int processor : {6, 7}) {
            const double expected =
                c.expected.count(processor) != 0 ? c.expected.at(processor) : 0.0;
            const double counted = own.count(processor) != 0 ? own.at(processor) : 0.0;
            EXPECT_NEAR(counted, expected, 1e-9) << c.what << ", processor " << processor;
        }
    }
}

TEST(DecodeThreads, FinalsShareWhatIsFreeAndBestEffortTakesOnlyWhatIsLeft) {
    struct FinalCase {
        int free, held_by_finals, other_streams, limit, expected;
    };
    const FinalCase finals[] = {
        {2, 0, 0, 2, 2},  // alone on two idle processors
        {1, 0, 0, 2, 1},  // one of them busy with other work
        {0, 0, 0, 2, 1},  // both busy: still one
        {2, 0, 1, 2, 1},  // the other speaker may need a final meanwhile
        {2, 1, 0, 2, 1},  // the other speaker's final holds one
        {2, 2, 0, 2, 1},  // ... or both: one, never a wait
        {8, 0, 0, 3, 3},  // the host's count is the most
        {4, 0, 1, 8, 2},
    };
    for (const auto& c : finals) {
        EXPECT_EQ(final_threads(c.free, c.held_by_finals, c.other_streams, c.limit), c.expected)
            << c.free << " free, " << c.held_by_finals << " held, " << c.other_streams
            << " other streams";
    }
    struct BestEffortCase {
        int free, held, limit, expected;
    };
    const BestEffortCase best_effort[] = {
        {2, 0, 2, 1},  // half, so that both speakers' partials can run
        {2, 1, 2, 1},
        {2, 2, 2, 0},
        {1, 0, 2, 1},
        {1, 1, 2, 0},
        {8, 0, 3, 3},
        {8, 6, 8, 2},
        {0, 0, 2, 1},  // every processor busy with other work, and
                       // nothing of ours runs
        {0, 1, 2, 0},
    };
    for (const auto& c : best_effort) {
        EXPECT_EQ(best_effort_threads(c.free, c.held, c.limit), c.expected)
            << c.free << " free, " << c.held << " held";
    }
}

TEST(DecodeThreads, AFinalRunsOnFreeProcessorsNoOtherFinalHoldsElseAnywhere) {
    struct Case {
        const char* what;
        std::vector<int> free;
        std::multiset<int> held;  // by running finals
        int threads;
        std::vector<int> expected;  // empty: the whole mask
    };
    const Case cases[] = {
        {"alone on two idle processors", {6, 7}, {}, 2, {6, 7}},
        {"a share of two idle processors", {6, 7}, {}, 1, {6}},
        {"the other speaker's final holds one", {6, 7}, {6}, 1, {7}},
        {"one free", {6}, {}, 1, {6}},
        {"the only free one held by the other speaker's final", {6}, {6}, 1, {}},
        {"none free", {}, {}, 1, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(final_processors(c.free, c.held, c.threads), c.expected) << c.what;
    }
}

TEST(ProcessorBudget, TheMeasuredFreeProcessorsBoundEveryLeaseAndAreWhereItRuns) {
    std::mutex mutex;
    std::vector<int> free{6, 7};
    ProcessorBudget budget([&] {
        std::lock_guard lock(mutex);
        return free;
    });
    {
        const auto final = budget.take_for_final(8);
        EXPECT_EQ(final.threads(), 2);
        EXPECT_EQ(final.processors(), (std::vector<int>{6, 7}));
        EXPECT_FALSE(budget.try_take_for_best_effort(2).has_value());
    }
    {
        std::lock_guard lock(mutex);
        free = {6};  // another program took 7
    }
    {
        const auto final = budget.take_for_final(8);
        EXPECT_EQ(final.threads(), 1);
        EXPECT_EQ(final.processors(), (std::vector<int>{6}));
    }
    auto partial = budget.try_take_for_best_effort(2);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->threads(), 1);
    EXPECT_EQ(partial->processors(), (std::vector<int>{6}));
    EXPECT_FALSE(budget.try_take_for_best_effort(2).has_value());
    partial.reset();
    {
        std::lock_guard lock(mutex);
        free.clear();  // other work on both: one thread, wherever the system runs it
    }
    const auto final = budget.take_for_final(8);
    EXPECT_EQ(final.threads(), 1);
    EXPECT_TRUE(final.processors().empty());
}

TEST(ProcessorBudget, TwoSpeakersFinalsRunTogetherInsteadOfOneAfterTheOther) {
    ProcessorBudget budget([] { return std::vector<int>{0, 1}; });
    budget.stream_opened();
    budget.stream_opened();
    // Ends after the first lease, so a second final that waits ends.
    std::future<std::pair<int, std::vector<int>>> second;
    const auto first = budget.take_for_final(2);  // leaves the other open stream its share
    EXPECT_EQ(first.threads(), 1);
    EXPECT_EQ(first.processors(), (std::vector<int>{0}));
    second = std::async(std::launch::async, [&] {
        const auto lease = budget.take_for_final(2);
        return std::pair(lease.threads(), lease.processors());
    });
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get(), (std::pair(1, std::vector<int>{1})));  // each on a processor of its own
}

TEST(ProcessorBudget, AFinalAskedForDuringBestEffortWorkRunsBeforeThatWorkResumes) {
    ProcessorBudget budget([] { return std::vector<int>{0, 1}; });
    auto running = budget.try_take_for_best_effort(2);  // a partial
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(budget.final_waiting());

    auto final = std::async(std::launch::async, [&] { return budget.take_for_final(2); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!budget.final_waiting() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(budget.final_waiting());  // the running work is asked to stop
    // A processor is free, but no best-effort work may start while the final waits.
    EXPECT_FALSE(budget.try_take_for_best_effort(1).has_value());
    EXPECT_EQ(final.wait_for(50ms), std::future_status::timeout);

    running.reset();  // the work stopped
    const auto lease = final.get();
    EXPECT_EQ(lease.threads(), 2);
    EXPECT_FALSE(budget.final_waiting());
    EXPECT_FALSE(budget.try_take_for_best_effort(2).has_value());  // resumes only after the final
}

}  // namespace
}  // namespace tsl::standins
