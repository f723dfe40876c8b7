#pragma once
// Facts of this machine that the speech runtimes' requirements are checked against: total memory
// (sysinfo) and the processor's instruction-set extensions (CPUID through the compiler's
// detection). Thread-safe (reads only).
#include <cstdint>

namespace tsl::platform {

/// Total physical memory in bytes; 0 when the system cannot tell.
std::uint64_t total_memory_bytes();

struct ProcessorFeatures {
    bool sse42 = false;
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
    bool bmi2 = false;
};

/// SSE4.2, AVX2, FMA, F16C and BMI2 as this processor reports them; all false on processors that
/// are not x86.
ProcessorFeatures processor_features();

}  // namespace tsl::platform
