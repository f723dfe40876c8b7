#pragma once
// Synthetic 30 ms frames for the capture loop: square waves at a chosen level, and timelines of
// them written as one character a frame. Pure functions.
#include "audio/audio_frame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::pipeline::test {

/// 480 samples alternating +level/-level (RMS = level), frame `index` of the timeline.
audio::AudioFrame square_frame(std::uint8_t source, std::uint64_t index, float level);

/// One character per frame from `first_index` on: '.' silence, 'a' 'b' 'c' speech at 0.1, 0.2
/// and 0.3 (a level that varies like speech), 'A' 'B' 'C' the same at a tenth.
std::vector<audio::AudioFrame> script_frames(std::string_view script, std::uint8_t source,
                                             std::uint64_t first_index = 0);

/// n frames of "abc" repeated; n frames of '.'.
std::string speech(std::size_t frames);
std::string silence(std::size_t frames);

}  // namespace tsl::pipeline::test
