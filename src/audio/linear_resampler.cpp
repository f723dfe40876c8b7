#include "audio/linear_resampler.h"

#include "audio/audio_frame.h"
#include "common/log.h"

#include <algorithm>
#include <cmath>

namespace tsl::audio {

namespace {

std::uint64_t resampled_length(std::size_t n, std::uint32_t source_rate_hz) {
    const double ratio = static_cast<double>(kFrameRateHz) / source_rate_hz;
    const double m = std::trunc(static_cast<double>(n) * ratio);
    return m > 0 ? static_cast<std::uint64_t>(m) : 0;
}

}  // namespace

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate_hz) {
    if (samples.empty() || source_rate_hz == 0) {
        return {};
    }
    const std::size_t n = samples.size();
    const double ratio = static_cast<double>(kFrameRateHz) / source_rate_hz;
    std::vector<float> out(static_cast<std::size_t>(resampled_length(n, source_rate_hz)));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double pos = static_cast<double>(i) / ratio;
        const auto k = static_cast<std::size_t>(std::floor(pos));
        const float lo = samples[std::min(k, n - 1)];
        const float hi = samples[std::min(k + 1, n - 1)];
        const auto frac = static_cast<float>(pos - static_cast<double>(k));
        out[i] = (hi - lo) * frac + lo;
    }
    return out;
}

Status check_file_rate(std::uint32_t rate_hz, std::string_view shown_path) {
    if (rate_hz < kMinFileRateHz) {
        return fail(
            fmt::format("'{}' declares a sample rate of {} Hz; audio files below {} Hz "
                        "are not supported",
                        shown_path, rate_hz, kMinFileRateHz));
    }
    return {};
}

Error file_longer_than_an_hour(std::string_view shown_path) {
    return Error(
        fmt::format("'{}' is longer than one hour, the most audio a file may hold", shown_path));
}

Result<std::vector<float>> convert_file_rate(std::vector<float> samples,
                                             std::uint32_t source_rate_hz,
                                             std::string_view shown_path) {
    if (source_rate_hz == kFrameRateHz) {
        return samples;
    }
    if (auto supported = check_file_rate(source_rate_hz, shown_path); !supported) {
        return tl::unexpected(std::move(supported).error());
    }
    const std::uint64_t length = resampled_length(samples.size(), source_rate_hz);
    if (length > kMaxResampledSamples) {
        return fail(fmt::format(
            "'{}' at {} Hz would resample to {} samples, more than one hour of {} Hz audio ({} "
            "samples) that a file may load",
            shown_path, source_rate_hz, length, kFrameRateHz, kMaxResampledSamples));
    }
    log::error("[stt] resampling {} Hz -> {} Hz (linear)", source_rate_hz, kFrameRateHz);
    return resample_linear(samples, source_rate_hz);
}

}  // namespace tsl::audio
