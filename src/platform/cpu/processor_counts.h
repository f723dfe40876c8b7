#pragma once
// How many processor cores this machine has: physical cores from the sysfs CPU topology and the
// logical processors this process may run on. Thread-safe (reads only).
#include <cstdint>
#include <filesystem>

namespace tsl::platform {

inline constexpr const char* kSysfsCpuRoot = "/sys/devices/system/cpu";

/// Distinct (package, core) pairs among the cpuN/topology folders under `cpu_root`; 0 when no
/// topology is readable. A CPU without physical_package_id counts as package 0.
std::uint64_t count_physical_cores(const std::filesystem::path& cpu_root);

/// Physical cores of this machine: the sysfs count, else the online processor count, else 0.
std::uint64_t physical_core_count();

/// Processors this process may run on (its affinity mask), else the online count; 0 when unknown.
std::uint64_t logical_core_count();

}  // namespace tsl::platform
