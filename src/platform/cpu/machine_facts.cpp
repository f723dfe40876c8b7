#include "platform/cpu/machine_facts.h"

#include <sys/sysinfo.h>

namespace tsl::platform {

std::uint64_t total_memory_bytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

ProcessorFeatures processor_features() {
    ProcessorFeatures features;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    features.sse42 = __builtin_cpu_supports("sse4.2") != 0;
    features.avx2 = __builtin_cpu_supports("avx2") != 0;
    features.fma = __builtin_cpu_supports("fma") != 0;
    features.f16c = __builtin_cpu_supports("f16c") != 0;
    features.bmi2 = __builtin_cpu_supports("bmi2") != 0;
#endif
    return features;
}

}  // namespace tsl::platform
