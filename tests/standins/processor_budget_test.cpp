// The processors that the decodes of one model share: how many are free of other work (from
// readings of busy time made up here), how many threads finals and best-effort decodes take, and
// the order in which they get them.
#include "free_processors.h"
#include "processor_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tsl::standins {
namespace {

using namespace std::chrono_literals;

platform::ProcessorUseReading reading(double at_s, int processors, double busy_s, double own_s) {
    platform::ProcessorUseReading made;
    made.taken = std::chrono::steady_clock::time_point{} +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(at_s));
    made.processors = processors;
    made.busy_s = busy_s;
    made.own_s = own_s;
    made.busy_known = true;
    return made;
}

TEST(FreeProcessors, ProcessorsBusyWithOtherWorkAreLeftOutButNeverOurOwn) {
    struct Case {
        const char* what;
        int processors;
        double busy_s;  // busy time of the mask's processors over one second
        double own_s;   // of it, this process's own
        int expected;
    };
    const Case cases[] = {
        {"idle", 2, 0.05, 0.0, 2},
        {"our own decode on both", 2, 2.0, 2.0, 2},
        {"one busy loop beside us", 2, 1.9, 0.9, 1},
        {"one busy loop alone", 2, 1.0, 0.0, 1},
        {"a compiler on both", 2, 2.0, 0.0, 0},
        {"a little background work", 2, 0.2, 0.0, 2},
        {"a busy loop that shares its processor with our threads", 2, 1.35, 1.0, 1},
        {"three of eight", 8, 3.1, 0.0, 5},
        {"own time counted twice cannot add processors", 2, 0.0, 1.5, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            free_processors_between(reading(10.0, c.processors, 100.0, 50.0),
                                    reading(11.0, c.processors, 100.0 + c.busy_s, 50.0 + c.own_s)),
            c.expected)
            << c.what;
    }
    // Without a busy figure, or with no time between the readings: the whole mask.
    auto unknown = reading(11.0, 4, 104.0, 50.0);
    unknown.busy_known = false;
    EXPECT_EQ(free_processors_between(reading(10.0, 4, 100.0, 50.0), unknown), 4);
    EXPECT_EQ(free_processors_between(reading(10.0, 4, 100.0, 50.0), reading(10.0, 4, 104, 50)), 4);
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

TEST(ProcessorBudget, TheMeasuredFreeProcessorsBoundEveryLease) {
    std::atomic<int> free{2};
    ProcessorBudget budget([&] { return free.load(); });
    {
        const auto final = budget.take_for_final(8);
        EXPECT_EQ(final.threads(), 2);
        EXPECT_FALSE(budget.try_take_for_best_effort(2).has_value());
    }
    free = 1;  // another program took one
    EXPECT_EQ(budget.take_for_final(8).threads(), 1);
    auto partial = budget.try_take_for_best_effort(2);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->threads(), 1);
    EXPECT_FALSE(budget.try_take_for_best_effort(2).has_value());
}

TEST(ProcessorBudget, TwoSpeakersFinalsRunTogetherInsteadOfOneAfterTheOther) {
    ProcessorBudget budget([] { return 2; });
    budget.stream_opened();
    budget.stream_opened();
    std::future<int> second;  // ends after the first lease, so a second final that waits ends
    const auto first = budget.take_for_final(2);  // leaves the other open stream its share
    EXPECT_EQ(first.threads(), 1);
    second = std::async(std::launch::async, [&] { return budget.take_for_final(2).threads(); });
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get(), 1);
}

TEST(ProcessorBudget, AFinalAskedForDuringBestEffortWorkRunsBeforeThatWorkResumes) {
    ProcessorBudget budget([] { return 2; });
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
