#pragma once
// How many processor cores this process may use: the logical processors of its affinity mask, and
// the physical cores (from the sysfs CPU topology) that hold at least one of them. Thread-safe
// (reads only).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>

namespace tsl::platform {

inline constexpr const char* kSysfsCpuRoot = "/sys/devices/system/cpu";

/// Distinct (package, core) pairs among the cpuN/topology folders under `cpu_root` whose N is in
/// `allowed` (every N when none is given); 0 when no such topology is readable. A CPU without
/// physical_package_id counts as package 0.
std::uint64_t count_physical_cores(const std::filesystem::path& cpu_root,
                                   const std::optional<std::set<unsigned>>& allowed);

/// The processor numbers of this process's affinity mask; none when it cannot be read.
std::optional<std::set<unsigned>> allowed_processors();

/// Physical cores this process may run on: the sysfs count within its affinity mask, else the
/// logical count, else 0. Never more than logical_core_count() when both are known.
std::uint64_t physical_core_count();

/// Processors this process may run on (its affinity mask), else the online count; 0 when unknown.
std::uint64_t logical_core_count();

}  // namespace tsl::platform
