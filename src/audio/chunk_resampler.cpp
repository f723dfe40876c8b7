#include "audio/chunk_resampler.h"

#include <algorithm>
#include <cstdlib>

namespace tsl::audio {

namespace {

// The cubic through (-1, a), (0, b), (1, c), (2, d), evaluated at t in [0, 1). At t = 0 it
// returns b exactly, so a 1:1 conversion passes samples through unchanged.
float cubic_at(float a, float b, float c, float d, float t) {
    const float c1 = c - a / 3.0f - b / 2.0f - d / 6.0f;
    const float c2 = (a + c) / 2.0f - b;
    const float c3 = (d - a) / 6.0f + (b - c) / 2.0f;
    return ((c3 * t + c2) * t + c1) * t + b;
}

}  // namespace

CubicConverter::CubicConverter(std::uint32_t input_rate_hz, std::uint32_t output_rate_hz)
    : input_rate_(input_rate_hz), output_rate_(output_rate_hz) {
    if (input_rate_hz == 0 || output_rate_hz == 0) {
        std::abort();  // a caller bug: rates are checked where they enter the program
    }
    step_whole_ = input_rate_ / output_rate_;
    step_rest_ = input_rate_ % output_rate_;
    // The positions of one chunk's outputs span kResamplerChunk consecutive input indices.
    const std::uint64_t per_chunk =
        (std::uint64_t{kResamplerChunk} * output_rate_ + input_rate_ - 1) / input_rate_;
    max_output_ = static_cast<std::size_t>(per_chunk) + 1;
}

std::size_t CubicConverter::convert_chunk(std::span<const float, kResamplerChunk> chunk,
                                          std::span<float> output) {
    std::copy(chunk.begin(), chunk.end(), window_.begin() + 3);
    const std::uint64_t available = consumed_ + kResamplerChunk;
    std::size_t written = 0;
    // window_[k] holds input sample consumed_ - 3 + k; an output at index_ needs the samples
    // index_ - 1 .. index_ + 2, and index_ >= consumed_ - 2 always holds here.
    while (index_ + 2 < available && written < output.size()) {
        const std::size_t at = static_cast<std::size_t>(index_ + 2 - consumed_);
        const float t = static_cast<float>(rest_) / static_cast<float>(output_rate_);
        output[written++] =
            cubic_at(window_[at], window_[at + 1], window_[at + 2], window_[at + 3], t);
        index_ += step_whole_;
        rest_ += step_rest_;
        if (rest_ >= output_rate_) {
            rest_ -= output_rate_;
            ++index_;
        }
    }
    std::copy(window_.end() - 3, window_.end(), window_.begin());
    consumed_ = available;
    return written;
}

ChunkResampler make_chunk_resampler(std::uint32_t input_rate_hz, std::uint32_t output_rate_hz) {
    return ChunkResampler{CubicConverter(input_rate_hz, output_rate_hz), {}, {}};
}

void push_resampler_input(ChunkResampler& resampler, std::span<const float> mono,
                          std::vector<float>& output) {
    std::vector<float>& input = resampler.converter_input;
    input.insert(input.end(), mono.begin(), mono.end());
    if (input.size() < kResamplerChunk) {
        return;
    }
    std::size_t offset = 0;
    for (; input.size() - offset >= kResamplerChunk; offset += kResamplerChunk) {
        std::vector<float>& scratch = resampler.converter_scratch;
        scratch.assign(resampler.converter.max_output_per_chunk(), 0.0f);
        const std::span<const float, kResamplerChunk> chunk(input.data() + offset, kResamplerChunk);
        const std::size_t written = resampler.converter.convert_chunk(chunk, scratch);
        output.insert(output.end(), scratch.begin(),
                      scratch.begin() + static_cast<std::ptrdiff_t>(written));
    }
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace tsl::audio
