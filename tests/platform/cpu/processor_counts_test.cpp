#include "platform/cpu/processor_counts.h"

#include "support/process.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>

namespace tsl::platform {
namespace {

void add_cpu(const std::filesystem::path& root, int cpu, std::optional<int> package,
             std::optional<int> core) {
    const auto topology = root / ("cpu" + std::to_string(cpu)) / "topology";
    std::filesystem::create_directories(topology);
    if (package) {
        std::ofstream(topology / "physical_package_id") << *package << "\n";
    }
    if (core) {
        std::ofstream(topology / "core_id") << *core << "\n";
    }
}

TEST(ProcessorCounts, PhysicalCoresAreDistinctPackageCorePairs) {
    test::TempDir dir;
    const std::filesystem::path root = dir.path();
    // Two packages with two cores each, every core with two hyper-threads.
    int cpu = 0;
    for (int package = 0; package < 2; ++package) {
        for (int thread = 0; thread < 2; ++thread) {
            for (int core = 0; core < 2; ++core) {
                add_cpu(root, cpu++, package, core);
            }
        }
    }
    add_cpu(root, cpu++, std::nullopt, std::nullopt);  // offline: no topology files
    std::filesystem::create_directories(root / "cpufreq");
    std::filesystem::create_directories(root / "cpuidle");
    EXPECT_EQ(count_physical_cores(root), 4u);
}

TEST(ProcessorCounts, NoTopologyCountsNothing) {
    test::TempDir dir;
    EXPECT_EQ(count_physical_cores(dir.path()), 0u);
    EXPECT_EQ(count_physical_cores(dir / "missing"), 0u);
}

// The logical count is what this thread may run on, not what the machine has online: with the
// affinity narrowed to one processor it is 1 (the online count would still be the machine's).
TEST(ProcessorCounts, LogicalCoresFollowTheAffinityMask) {
    cpu_set_t saved;
    CPU_ZERO(&saved);
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) {
        ++first;
    }
    ASSERT_LT(first, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const std::uint64_t narrowed = logical_core_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(logical_core_count(), static_cast<std::uint64_t>(CPU_COUNT(&saved)));
}

}  // namespace
}  // namespace tsl::platform
