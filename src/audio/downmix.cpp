/*
 * Averages each group of interleaved samples into one mono sample appended to the caller's vector.
 */
#include "audio/downmix.h"

#include <algorithm>

namespace tsl::audio {

void downmix_append(std::span<const float> interleaved, std::size_t channels,
                    std::vector<float>& mono) {
    if (channels <= 1) {
        mono.insert(mono.end(), interleaved.begin(), interleaved.end());
        return;
    }
    for (std::size_t first = 0; first < interleaved.size(); first += channels) {
        const std::size_t count = std::min(channels, interleaved.size() - first);
        // Adding to -0.0 keeps the first sample exact, even -0.0; starting at +0.0 would turn a
        // group of -0.0 into +0.0.
        float sum = -0.0f;
        for (std::size_t c = 0; c < count; ++c) {
            sum += interleaved[first + c];
        }
        mono.push_back(sum / static_cast<float>(count));
    }
}

}  // namespace tsl::audio
