#pragma once
// Down-mix of interleaved samples to mono, shared by the capture path and the file readers.
// Pure functions.
#include <cstddef>
#include <span>
#include <vector>

namespace tsl::audio {

/// Appends one sample per consecutive group of `channels` samples: the group's sum, added left to
/// right from -0.0, divided by the group's length. A last group shorter than `channels` is
/// averaged over the samples it has. A `channels` of 0 counts as 1 (the samples are copied).
void downmix_append(std::span<const float> interleaved, std::size_t channels,
                    std::vector<float>& mono);

}  // namespace tsl::audio
