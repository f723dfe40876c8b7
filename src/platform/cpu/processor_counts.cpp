#include "platform/cpu/processor_counts.h"

#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>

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

bool is_cpu_folder_name(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0) {
        return false;
    }
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

std::uint64_t online_processors() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint64_t>(online) : 0;
}

}  // namespace

std::uint64_t count_physical_cores(const std::filesystem::path& cpu_root) {
    std::set<std::pair<long long, long long>> cores;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cpu_root, ec)) {
        if (!is_cpu_folder_name(entry.path().filename().string())) {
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

std::uint64_t physical_core_count() {
    const auto counted = count_physical_cores(kSysfsCpuRoot);
    return counted > 0 ? counted : online_processors();
}

std::uint64_t logical_core_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int allowed = CPU_COUNT(&set);
        if (allowed > 0) {
            return static_cast<std::uint64_t>(allowed);
        }
    }
    return online_processors();
}

}  // namespace tsl::platform
