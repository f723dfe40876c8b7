/*
 * Asks the kernel for the memory size and the processor for its features, afresh on each call.
 */
#include "platform/cpu/machine_facts.h"

#include <sys/sysinfo.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tsl::platform {

std::uint64_t total_memory_bytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return 0;
    }
    // totalram counts units of mem_unit bytes: 4194304 units of 4096 give 17179869184. Widening
    // before the product keeps it from overflowing where unsigned long has 32 bits.
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

ProcessorFeatures processor_features() {
    ProcessorFeatures features;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    features.sse42 = __builtin_cpu_supports("sse4.2") != 0;
    features.avx2 = __builtin_cpu_supports("avx2") != 0;
    features.fma = __builtin_cpu_supports("fma") != 0;
    // clang's __builtin_cpu_supports does not know "f16c"; it is bit 29 of leaf 1's ECX.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the leaf is not supported, and ecx is then not consulted.
    features.f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
    features.bmi2 = __builtin_cpu_supports("bmi2") != 0;
#endif
    return features;
}

}  // namespace tsl::platform
