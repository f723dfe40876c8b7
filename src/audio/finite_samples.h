#pragma once
// Where samples enter the program (capture devices, loaded files), a NaN or infinite sample
// becomes 0: the detector counts it as silence while whisper.cpp loses the whole utterance or
// decodes for minutes over it. Pure function; thread-compatible.
#include <cstddef>
#include <span>

namespace tsl::audio {

/// Replaces every NaN or infinite sample by 0 and returns how many were replaced.
std::size_t zero_non_finite(std::span<float> samples);

}  // namespace tsl::audio
