/*
 * Reads the machine through the platform functions and reduces it to a plain record. host_profile
 * asks cpu_has_feature for each flag by name, while has_pilot_instruction_sets looks at the record
 * alone, so a profile filled in by hand can be judged too.
 */
#include "stt/candidate/host_profile.h"

#include "platform/cpu/machine_facts.h"
#include "platform/cpu/processor_counts.h"

namespace tsl::stt {

bool cpu_has_feature(std::string_view name) {
    const auto features = platform::processor_features();
    if (name == "sse4.2") {
        return features.sse42;
    }
    if (name == "avx2") {
        return features.avx2;
    }
    if (name == "fma") {
        return features.fma;
    }
    if (name == "f16c") {
        return features.f16c;
    }
    if (name == "bmi2") {
        return features.bmi2;
    }
    return false;
}

HardwareProfile host_profile() {
    HardwareProfile profile;
    profile.physical_cores = platform::physical_core_count();
    profile.logical_cores = platform::logical_core_count();
    profile.total_memory_bytes = platform::total_memory_bytes();
    // The names must match cpu_has_feature's spelling, dot included: "sse42" would fall through to
    // false and has_pilot_instruction_sets would then reject the profile.
    profile.sse42 = cpu_has_feature("sse4.2");
    profile.avx2 = cpu_has_feature("avx2");
    profile.fma = cpu_has_feature("fma");
    profile.f16c = cpu_has_feature("f16c");
    profile.bmi2 = cpu_has_feature("bmi2");
    return profile;
}

bool has_pilot_instruction_sets(const HardwareProfile& profile) {
    return profile.sse42 && profile.avx2 && profile.fma && profile.f16c && profile.bmi2;
}

}  // namespace tsl::stt
