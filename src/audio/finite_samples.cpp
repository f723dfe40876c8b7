/*
 * Overwrites non-finite samples in place, so the block keeps its length and its finite samples
 * stay unchanged.
 */
#include "audio/finite_samples.h"

#include <cmath>

namespace tsl::audio {

std::size_t zero_non_finite(std::span<float> samples) {
    std::size_t replaced = 0;
    for (float& sample : samples) {
        if (!std::isfinite(sample)) {
            sample = 0.0f;
            ++replaced;
        }
    }
    return replaced;
}

}  // namespace tsl::audio
