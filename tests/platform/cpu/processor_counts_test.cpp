/*
 * Checks the processor counts against an invented machine and against the real one. The first two
 * tests hand count_physical_cores a temporary folder laid out like the kernel's cpu directory, so
 * their results do not depend on the host. The last narrows the calling thread's affinity, reads
 * both live counts, and puts the saved mask back before comparing.
 */
#include "platform/cpu/processor_counts.h"

#include "support/process.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace tsl::platform {
namespace {

// An absent value leaves out its file, though the topology folder is still made. Each stream is a
// temporary, so the file is closed before anything reads it.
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

// Two packages with two cores each, every core with two hyper-threads: cpuN is package N / 4,
// hyper-thread (N / 2) % 2, core N % 2; cpu8 is offline (no topology files).
struct MaskCase {
    const char* name;
    // No value means no mask at all, which differs from an empty set.
    std::optional<std::set<unsigned>> allowed;
    std::uint64_t cores;
};

TEST(ProcessorCounts, PhysicalCoresAreDistinctPackageCorePairsWithinTheMask) {
    test::TempDir dir;
    const std::filesystem::path root = dir.path();
    int cpu = 0;
    // The core loop is innermost, so neighbours are different cores: cpu0 and cpu2 share core 0 of
    // package 0, while cpu5 is core 1 of package 1.
    for (int package = 0; package < 2; ++package) {
        for (int thread = 0; thread < 2; ++thread) {
            for (int core = 0; core < 2; ++core) {
                add_cpu(root, cpu++, package, core);
            }
        }
    }
    add_cpu(root, cpu++, std::nullopt, std::nullopt);
    // These names begin with "cpu" but carry no number, and must not add to the count.
    std::filesystem::create_directories(root / "cpufreq");
    std::filesystem::create_directories(root / "cpuidle");
    const MaskCase cases[] = {
        {"no mask: the whole machine", std::nullopt, 4},
        {"every processor", std::set<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8}, 4},
        {"two processors on two cores of a package", std::set<unsigned>{0, 1}, 2},
        {"the two hyper-threads of one core", std::set<unsigned>{0, 2}, 1},
        {"the same core number in both packages", std::set<unsigned>{0, 4}, 2},
        {"one processor", std::set<unsigned>{5}, 1},
        {"only the offline processor", std::set<unsigned>{8}, 0},
        {"processors the machine does not have", std::set<unsigned>{12, 40}, 0},
    };
    // For {0, 4} the pairs are (0, 0) and (1, 0), hence 2; counting core numbers alone would give
    // 1.
    for (const MaskCase& c : cases) {
        EXPECT_EQ(count_physical_cores(root, c.allowed), c.cores) << c.name;
    }
}

TEST(ProcessorCounts, NoTopologyCountsNothing) {
    test::TempDir dir;
    // An empty folder and a missing one both give zero.
    EXPECT_EQ(count_physical_cores(dir.path(), std::nullopt), 0u);
    EXPECT_EQ(count_physical_cores(dir / "missing", std::nullopt), 0u);
}

// Both counts are what this thread may run on, not what the machine has: with the affinity
// narrowed to one processor each is 1 (the machine's counts would still be its own).
TEST(ProcessorCounts, BothCountsFollowTheAffinityMask) {
    cpu_set_t saved;
    CPU_ZERO(&saved);
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    int first = 0;
    // The lowest permitted processor is searched for, as processor 0 may lie outside this thread's
    // mask.
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) {
        ++first;
    }
    ASSERT_LT(first, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const std::uint64_t narrowed = logical_core_count();
    const std::uint64_t narrowed_physical = physical_core_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(narrowed_physical, 1u);
    // With the mask restored, the count must follow it again, so the narrowed result may not be
    // remembered.
    EXPECT_EQ(logical_core_count(), static_cast<std::uint64_t>(CPU_COUNT(&saved)));
}

}  // namespace
}  // namespace tsl::platform
