// The /proc stat reader the process-watching tests rely on: the fields after a name that holds
// spaces and parentheses, and a process that has ended.
#include "support/process_stat.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tsl::test {
namespace {

TEST(ProcessStat, ReadsTheFieldsAfterANameWithSpacesAndParentheses) {
    char before[16] = {};
    prctl(PR_GET_NAME, before);
    prctl(PR_SET_NAME, "a (b) c");
    const auto stat = read_process_stat(getpid());
    prctl(PR_SET_NAME, before);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->name, "a (b) c");
    EXPECT_EQ(stat->state, 'R');
    EXPECT_EQ(stat->parent, getppid());
    EXPECT_GT(stat->start_ticks, 0u);
}

TEST(ProcessStat, AnEndedChildIsAZombieUntilCollectedThenGone) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    std::optional<ProcessStat> stat;
    for (int i = 0; i < 500 && (!stat || stat->state != 'Z'); ++i) {
        usleep(10'000);
        stat = read_process_stat(child);
    }
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->state, 'Z');
    EXPECT_EQ(stat->parent, getpid());
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(read_process_stat(child).has_value());
}

}  // namespace
}  // namespace tsl::test
