/*
 * Converts audio to the frame rate by drawing a straight line between neighbouring samples, either
 * piece by piece through LinearResampleStream or in one call for a loaded file. push emits each
 * output whose two neighbours have arrived and keeps the few samples the next one needs; finish
 * then emits the rest by repeating the last sample. Positions are computed from the output index
 * rather than accumulated, so rounding errors do not add up and the cuts between pieces do not
 * affect the result.
 */
#include "audio/linear_resampler.h"

#include "audio/audio_frame.h"
#include "common/log.h"

#include <algorithm>
#include <cmath>

namespace tsl::audio {

// Rounds down: 5 samples at 32000 Hz give 2.5 and so 2 outputs at 16 kHz.
std::uint64_t resampled_length(std::uint64_t n, std::uint32_t source_rate_hz) {
    const double ratio = static_cast<double>(kFrameRateHz) / source_rate_hz;
    const double m = std::trunc(static_cast<double>(n) * ratio);
    return m > 0 ? static_cast<std::uint64_t>(m) : 0;
}

LinearResampleStream::LinearResampleStream(std::uint32_t source_rate_hz)
    : source_rate_hz_(source_rate_hz), ratio_(static_cast<double>(kFrameRateHz) / source_rate_hz) {}

// Indices count from the start of the stream. The index must be at least kept_from_, and received_
// must not yet include the piece.
float LinearResampleStream::sample_at(std::uint64_t index, std::span<const float> piece) const {
    return index < received_ ? kept_[index - kept_from_] : piece[index - received_];
}

void LinearResampleStream::emit(std::span<const float> piece, std::uint64_t available, bool end,
                                std::vector<float>& out) {
    // Needs at least one sample, or this wraps; push and finish both return early without any.
    const std::uint64_t last = available - 1;
    // The whole stream's output is at least as long as that of what has arrived.
    const std::uint64_t length = resampled_length(available, source_rate_hz_);
    while (next_output_ < length) {
        const double pos = static_cast<double>(next_output_) / ratio_;
        const auto k = static_cast<std::uint64_t>(std::floor(pos));
        // The right neighbour has not arrived yet, so this output waits. From 8000 to 16000 Hz,
        // two samples a and b give a and their midpoint now; finish adds b twice, because both
        // indices are then clamped to the last sample.
        if (!end && k + 1 >= available) {
            break;
        }
        const float lo = sample_at(std::min(k, last), piece);
        const float hi = sample_at(std::min(k + 1, last), piece);
        const auto frac = static_cast<float>(pos - static_cast<double>(k));
        out.push_back((hi - lo) * frac + lo);
        ++next_output_;
    }
}

void LinearResampleStream::push(std::span<const float> samples, std::vector<float>& out) {
    if (samples.empty()) {
        return;
    }
    const std::uint64_t available = received_ + samples.size();
    emit(samples, available, false, out);
    // Keeps what the next output reads from on (the last sample at least, for the end).
    const auto next =
        static_cast<std::uint64_t>(std::floor(static_cast<double>(next_output_) / ratio_));
    // When downsampling, the next position can lie beyond the samples received, hence the limit to
    // the last one.
    const std::uint64_t keep_from = std::min(next, available - 1);
    spare_.clear();
    for (std::uint64_t index = keep_from; index < available; ++index) {
        spare_.push_back(sample_at(index, samples));
    }
    // The new remainder is built in spare_ because sample_at still reads kept_ during the loop.
    // Swapping keeps both buffers for reuse, and the two counters may change only now, as
    // sample_at depends on them.
    kept_.swap(spare_);
    kept_from_ = keep_from;
    received_ = available;
}

void LinearResampleStream::finish(std::vector<float>& out) {
    if (received_ > 0) {
        emit({}, received_, true, out);
    }
}

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate_hz) {
    if (samples.empty() || source_rate_hz == 0) {
        return {};
    }
    std::vector<float> out;
    out.reserve(resampled_length(samples.size(), source_rate_hz));
    LinearResampleStream stream(source_rate_hz);
    stream.push(samples, out);
    stream.finish(out);
    return out;
}

// Both limits are themselves accepted.
Status check_file_rate(std::uint32_t rate_hz, std::string_view shown_path) {
    if (rate_hz < kMinFileRateHz) {
        return fail(
            fmt::format("'{}' declares a sample rate of {} Hz; audio files below {} Hz "
                        "are not supported",
                        shown_path, rate_hz, kMinFileRateHz));
    }
    if (rate_hz > kMaxFileRateHz) {
        return fail(
            fmt::format("'{}' declares a sample rate of {} Hz; audio files above {} Hz "
                        "are not supported",
                        shown_path, rate_hz, kMaxFileRateHz));
    }
    return {};
}

Error file_longer_than_an_hour(std::string_view shown_path) {
    return Error(
        fmt::format("'{}' is longer than one hour, the most audio a file may hold", shown_path));
}

void print_resampling_line(std::uint32_t source_rate_hz) {
    log::error("[stt] resampling {} Hz -> {} Hz (linear)", source_rate_hz, kFrameRateHz);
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
    // Checked on the computed length, before resample_linear reserves memory for the output.
    if (length > kMaxResampledSamples) {
        return fail(fmt::format(
            "'{}' at {} Hz would resample to {} samples, more than one hour of {} Hz audio ({} "
            "samples) that a file may load",
            shown_path, source_rate_hz, length, kFrameRateHz, kMaxResampledSamples));
    }
    print_resampling_line(source_rate_hz);
    return resample_linear(samples, source_rate_hz);
}

}  // namespace tsl::audio
