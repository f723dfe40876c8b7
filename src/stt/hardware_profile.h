#pragma once
// The machine as the pilot runtimes' requirements see it: core counts, total memory and the five
// instruction-set extensions they need. A plain value.
#include <cstdint>

namespace tsl::stt {

struct HardwareProfile {
    std::uint64_t physical_cores = 0;
    std::uint64_t logical_cores = 0;
    std::uint64_t total_memory_bytes = 0;
    bool sse42 = false;
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
    bool bmi2 = false;
};

}  // namespace tsl::stt
