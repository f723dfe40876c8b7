#include "audio/wav_file_loader.h"

#include "audio/audio_frame.h"
#include "audio/downmix.h"
#include "audio/finite_samples.h"
#include "audio/linear_resampler.h"
#include "audio/wav_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tsl::audio {

namespace {

// Samples read at a time (a whole number of frames, at least one).
constexpr std::size_t kBlockSamples = 64 * 1024;

// The length of the 16 kHz output of `frames` mono samples at `rate_hz`.
std::uint64_t output_length(std::uint64_t frames, std::uint32_t rate_hz) {
    return rate_hz == kFrameRateHz ? frames : resampled_length(frames, rate_hz);
}

}  // namespace

Result<std::vector<float>> load_wav_samples(WavReader& reader, std::string_view shown_path) {
    const WavFormat& format = reader.format();
    const std::uint32_t rate = format.sample_rate_hz;
    const std::size_t channels = format.channels;
    if (auto supported = check_file_rate(rate, shown_path); !supported) {
        return tl::unexpected(std::move(supported).error());
    }
    // The length comes from the header (cut to the file's size) before any sample is read; a
    // stream that cannot tell its length is stopped as soon as its output passes the hour. A
    // last frame cut short still gives a sample.
    const std::uint64_t declared_frames = (reader.samples_available() + channels - 1) / channels;
    const std::uint64_t expected = output_length(declared_frames, rate);
    if (expected > kMaxResampledSamples) {
        return fail(file_longer_than_an_hour(shown_path));
    }
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(expected));
    std::optional<LinearResampleStream> resampler;
    if (rate != kFrameRateHz) {
        resampler.emplace(rate);
    }
    std::vector<float> block(std::max<std::size_t>(kBlockSamples / channels, 1) * channels);
    std::vector<float> mono;
    mono.reserve(block.size() / channels);
    const bool is_float = format.kind == WavSampleKind::Float;
    std::uint64_t frames = 0;
    for (;;) {
        auto read = reader.read_as_float(block);
        if (!read) {
            return fail(fmt::format("reading {} WAV '{}': {:#}", is_float ? "float" : "int",
                                    shown_path, read.error()));
        }
        const std::span<float> samples(block.data(), *read);
        if (is_float) {
            // Integer samples are always finite; float ones may be NaN or infinite.
            zero_non_finite(samples);
        }
        mono.clear();
        downmix_append(samples, channels, mono);
        frames += mono.size();
        if (output_length(frames, rate) > kMaxResampledSamples) {
            return fail(file_longer_than_an_hour(shown_path));
        }
        if (resampler) {
            resampler->push(mono, output);
        } else {
            output.insert(output.end(), mono.begin(), mono.end());
        }
        if (*read < block.size()) {
            break;
        }
    }
    if (resampler) {
        print_resampling_line(rate);
        resampler->finish(output);
    }
    return output;
}

Result<std::vector<float>> load_wav_file(const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto reader = WavReader::open(path);
    if (!reader) {
        return fail(fmt::format("opening WAV '{}': {:#}", shown, reader.error()));
    }
    return load_wav_samples(*reader, shown);
}

}  // namespace tsl::audio
