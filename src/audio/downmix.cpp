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
        float sum = -0.0f;
        for (std::size_t c = 0; c < count; ++c) {
            sum += interleaved[first + c];
        }
        mono.push_back(sum / static_cast<float>(count));
    }
}

std::vector<float> downmix_file_frames(std::span<const float> interleaved, std::size_t channels) {
    std::vector<float> mono;
    // Sized once: growing by doubling would hold up to twice the result while it copies.
    const std::size_t groups = std::max<std::size_t>(channels, 1);
    mono.reserve((interleaved.size() + groups - 1) / groups);
    downmix_append(interleaved, channels, mono);
    return mono;
}

}  // namespace tsl::audio
