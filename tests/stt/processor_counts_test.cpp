/*
 * Builds small CPU directory trees in a temporary directory and checks how many physical cores are
 * counted from them. The trees hold cpuN/topology directories whose id files add_cpu writes or
 * leaves out. A last test asks the running machine, where only a lower bound can be asserted
 * because the true counts differ by host.
 */
#include "platform/cpu/processor_counts.h"

#include "support/process.h"

#include <gtest/gtest.h>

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
            // Ids repeat on purpose: cpu 0 and cpu 2 are both package 0 core 0, while cpu 4 is
            // package 1 core 0. Counting core ids alone would give 2 and counting CPUs 8.
            for (int core = 0; core < 2; ++core) {
                add_cpu(root, cpu++, package, core);
            }
        }
    }
    add_cpu(root, cpu++, std::nullopt, std::nullopt);  // offline: no topology files
    // These share the cpu prefix but carry no number or topology, so they must add nothing.
    std::filesystem::create_directories(root / "cpufreq");
    std::filesystem::create_directories(root / "cpuidle");
    EXPECT_EQ(count_physical_cores(root), 4u);
}

TEST(ProcessorCounts, NoTopologyCountsNothing) {
    test::TempDir dir;
    EXPECT_EQ(count_physical_cores(dir.path()), 0u);
    EXPECT_EQ(count_physical_cores(dir / "missing"), 0u);
}

TEST(ProcessorCounts, ThisMachineHasAtLeastOneOfEach) {
    EXPECT_GE(physical_core_count(), 1u);
    EXPECT_GE(logical_core_count(), 1u);
}

}  // namespace
}  // namespace tsl::platform
