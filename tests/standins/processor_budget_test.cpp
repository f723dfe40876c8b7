// The processor budget that the decodes of one model share: finals wait for their threads and go
// first, partials take only what is free and nobody waits for.
#include "processor_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tsl::standins {
namespace {

using namespace std::chrono_literals;

TEST(ProcessorBudget, LeasesAreCutToTheBudgetAndGiveTheirThreadsBack) {
    ProcessorBudget budget(2);
    {
        const auto final = budget.take_for_final(8);
        EXPECT_EQ(final.threads(), 2);
        EXPECT_FALSE(budget.try_take_for_partial(1).has_value());
    }
    auto partial = budget.try_take_for_partial(0);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->threads(), 1);
    auto second = budget.try_take_for_partial(1);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(budget.try_take_for_partial(1).has_value());
    EXPECT_EQ(ProcessorBudget(0).processors(), 1);
}

TEST(ProcessorBudget, AWaitingFinalStopsPartialsAndRunsWhenTheThreadsComeBack) {
    ProcessorBudget budget(2);
    auto running = budget.try_take_for_partial(1);
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(budget.final_waiting());

    auto final = std::async(std::launch::async, [&] { return budget.take_for_final(2).threads(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!budget.final_waiting() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(budget.final_waiting());  // the running partial is asked to stop
    // One thread is free, but a partial must not take it from the waiting final.
    EXPECT_FALSE(budget.try_take_for_partial(1).has_value());
    EXPECT_EQ(final.wait_for(50ms), std::future_status::timeout);

    running.reset();
    EXPECT_EQ(final.get(), 2);
    EXPECT_FALSE(budget.final_waiting());
    EXPECT_TRUE(budget.try_take_for_partial(2).has_value());
}

}  // namespace
}  // namespace tsl::standins
