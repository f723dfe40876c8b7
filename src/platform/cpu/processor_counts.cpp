/*
 * Counts logical processors from the calling thread's affinity mask and physical cores by reading
 * the sysfs topology of the processors in that mask. physical_core_count() falls back to
 * logical_core_count(), which falls back to the system's online count, and 0 means that nothing
 * could be read.
 */
#include "platform/cpu/processor_counts.h"

#include "platform/cpu/thread_processors.h"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tsl::platform {
namespace {

std::optional<long long> read_number(const std::filesystem::path& file) {
    std::ifstream in(file);
    long long value = 0;
    if (!(in >> value)) {
        return std::nullopt;
    }
    return value;
}

/// N of a "cpuN" folder name; none for other names (cpufreq, cpuidle) and numbers too large.
std::optional<unsigned> cpu_folder_number(const std::string& name) {
    // At most ten digits can follow "cpu", so the sum below cannot overflow its 64 bits.
    // "cpu4294967296" passes here with 13 characters and is refused by the range check at the end.
    if (name.size() < 4 || name.size() > 13 || name.compare(0, 3, "cpu") != 0) {
        return std::nullopt;
    }
    unsigned long long number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(name[i])) == 0) {
            return std::nullopt;
        }
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    if (number > std::numeric_limits<unsigned>::max()) {
        return std::nullopt;
    }
    return static_cast<unsigned>(number);
}

std::uint64_t online_processors() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which must not become a huge unsigned count.
    return online > 0 ? static_cast<std::uint64_t>(online) : 0;
}

}  // namespace

std::uint64_t count_physical_cores(const std::filesystem::path& cpu_root,
                                   const std::optional<std::set<unsigned>>& allowed) {
    // Hardware threads of one core share a pair and count once: cpu0 and cpu4, both core 0 of
    // package 0, add one entry. The package is needed because core ids repeat between packages.
    std::set<std::pair<long long, long long>> cores;
    std::error_code ec;
    // With the error code, a root that cannot be opened gives an empty loop and the result 0.
    for (const auto& entry : std::filesystem::directory_iterator(cpu_root, ec)) {
        const auto number = cpu_folder_number(entry.path().filename().string());
        if (!number || (allowed && !allowed->contains(*number))) {
            continue;
        }
        const auto topology = entry.path() / "topology";
        const auto core = read_number(topology / "core_id");
        if (!core) {
            continue;  // offline processors have no topology
        }
        const auto package = read_number(topology / "physical_package_id");
        cores.emplace(package.value_or(0), *core);
    }
    return cores.size();
}

std::optional<std::set<unsigned>> allowed_processors() {
    const std::vector<int> processors = this_thread_processors();
    if (processors.empty()) {
        // An empty list means the mask is unknown. Returned as an empty set, it would make
        // count_physical_cores skip every processor.
        return std::nullopt;
    }
    return std::set<unsigned>(processors.begin(), processors.end());
}

std::uint64_t physical_core_count() {
    const auto counted = count_physical_cores(kSysfsCpuRoot, allowed_processors());
    return counted > 0 ? counted : logical_core_count();
}

std::uint64_t logical_core_count() {
    if (const auto allowed = allowed_processors()) {
        return allowed->size();
    }
    return online_processors();
}

}  // namespace tsl::platform
