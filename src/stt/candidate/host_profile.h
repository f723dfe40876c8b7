#pragma once
// The machine as the pilot runtimes see it: core counts, total memory and the instruction sets
// they require. Thread-safe (reads the machine afresh at every call).
#include "stt/hardware_profile.h"

#include <string_view>

namespace tsl::stt {

/// Physical and logical cores, total memory and the five processor features of this machine.
HardwareProfile host_profile();

/// "sse4.2", "avx2", "fma", "f16c" or "bmi2" as this processor reports it; any other name is
/// false.
bool cpu_has_feature(std::string_view name);

/// All five features the pilot runtimes need are present in the profile.
bool has_pilot_instruction_sets(const HardwareProfile& profile);

}  // namespace tsl::stt
