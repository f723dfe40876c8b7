#pragma once
// Fixed-ratio sample-rate conversion of one channel in fixed chunks of 480 input samples, by
// cubic polynomial interpolation over 4 neighbouring samples. Each chunk yields a varying number
// of output samples; the output lags the input by two input samples. Not thread-safe: one
// resampler per stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tsl::audio {

inline constexpr std::size_t kResamplerChunk = 480;

/// The converter proper: its position and the last input samples it needs from earlier chunks.
class CubicConverter {
public:
    /// Both rates must be above 0.
    CubicConverter(std::uint32_t input_rate_hz, std::uint32_t output_rate_hz);

    /// The most output samples one chunk can yield.
    std::size_t max_output_per_chunk() const { return max_output_; }

    /// Converts one chunk of exactly kResamplerChunk samples into `output` (at least
    /// max_output_per_chunk() long) and returns how many samples it wrote.
    std::size_t convert_chunk(std::span<const float, kResamplerChunk> chunk,
                              std::span<float> output);

private:
    std::uint32_t input_rate_;
    std::uint32_t output_rate_;
    std::uint64_t step_whole_;  // input samples per output sample, whole part
    std::uint32_t step_rest_;   // and the rest, in units of 1 / output_rate_
    std::size_t max_output_;
    // Position of the next output sample in input samples: index_ + rest_ / output_rate_.
    std::uint64_t index_ = 0;
    std::uint32_t rest_ = 0;
    // Input samples consumed so far; the three before them are kept for the next chunk.
    std::uint64_t consumed_ = 0;
    std::array<float, 3 + kResamplerChunk> window_{};
};

/// A converter with its input remainder and scratch buffer; both keep their capacity.
struct ChunkResampler {
    CubicConverter converter;
    /// Input not yet converted; fewer than kResamplerChunk samples between calls.
    std::vector<float> converter_input;
    /// Output of one chunk.
    std::vector<float> converter_scratch;
};

/// A resampler from `input_rate_hz` to `output_rate_hz` (both above 0).
ChunkResampler make_chunk_resampler(std::uint32_t input_rate_hz, std::uint32_t output_rate_hz);

/// Appends `mono` to the input, converts every whole chunk from the front and appends the result
/// to `output`; fewer than kResamplerChunk samples stay behind for the next call.
void push_resampler_input(ChunkResampler& resampler, std::span<const float> mono,
                          std::vector<float>& output);

}  // namespace tsl::audio
