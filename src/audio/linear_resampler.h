#pragma once
// Linear-interpolation resampling of loaded audio files to 16 kHz, and the length and rate a
// loaded file may have. Pure functions, except that the file-rate conversion prints its progress
// line; the stream resampler is not thread-safe (one per stream).
#include "common/error.h"
#include "common/input_bounds.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tsl::audio {

/// Mono samples at `source_rate_hz` as a new buffer at 16000 Hz, by linear interpolation; the
/// output holds floor(n * 16000 / rate) samples. Never fails: an empty input, or a rate of 0,
/// gives an empty output.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate_hz);

/// The same conversion over a stream that arrives in pieces, holding only the few input samples
/// the next outputs still need: the pieces pushed and then finish() give exactly what
/// resample_linear gives for all of them at once.
class LinearResampleStream {
public:
    /// The rate must be above 0.
    explicit LinearResampleStream(std::uint32_t source_rate_hz);

    /// Appends to `out` every output sample the input so far fixes.
    void push(std::span<const float> samples, std::vector<float>& out);
    /// Appends the outputs that the end of the input fixes (those past the last input sample).
    void finish(std::vector<float>& out);

private:
    // The input sample at `index` (counted from the start of the stream): a kept one, or one of
    // `piece`, which follows the samples received before it.
    float sample_at(std::uint64_t index, std::span<const float> piece) const;
    // Appends the outputs, within the output length of `available` samples, whose two input
    // samples lie below `available`; at the end of the stream all of them, the last input
    // sample standing in for those past it.
    void emit(std::span<const float> piece, std::uint64_t available, bool end,
              std::vector<float>& out);

    std::uint32_t source_rate_hz_;
    double ratio_;
    std::uint64_t next_output_ = 0;
    // The input samples before the current piece.
    std::uint64_t received_ = 0;
    // The last of them from `kept_from_` on: those the next output can still read, a few more
    // than the input samples one output spans.
    std::vector<float> kept_;
    std::uint64_t kept_from_ = 0;
    std::vector<float> spare_;
};

/// The number of samples resample_linear gives for `n` samples at `source_rate_hz` (above 0).
std::uint64_t resampled_length(std::uint64_t n, std::uint32_t source_rate_hz);

/// The rate conversion of a loaded file: samples at 16000 Hz come back as they are, silently;
/// any other rate prints the resampling line (print_resampling_line) and is resampled. Refuses,
/// naming `shown_path`, a rate check_file_rate refuses and a conversion whose output would exceed
/// kMaxResampledSamples; nothing is printed then.
Result<std::vector<float>> convert_file_rate(std::vector<float> samples,
                                             std::uint32_t source_rate_hz,
                                             std::string_view shown_path);

/// "[stt] resampling {} Hz -> 16000 Hz (linear)" on standard error.
void print_resampling_line(std::uint32_t source_rate_hz);

/// The lowest sample rate a loaded file may declare.
inline constexpr std::uint32_t kMinFileRateHz = 4000;
/// The highest: every output sample of the conversion reads at most 48 input samples.
inline constexpr std::uint32_t kMaxFileRateHz = 768000;
/// The most samples a conversion may produce: one hour at 16 kHz.
inline constexpr std::uint64_t kMaxResampledSamples =
    std::uint64_t{bounds::kAudioFileSecondsMax} * 16000;

/// Refuses, naming `shown_path`, a file rate below kMinFileRateHz (a few bytes that declare 1 Hz
/// would expand to hours of audio) or above kMaxFileRateHz (a file declaring 4 GHz would be read
/// whole for a second of output).
Status check_file_rate(std::uint32_t rate_hz, std::string_view shown_path);

/// Whether `frames` at `rate_hz` last longer than the hour a file may hold.
constexpr bool exceeds_file_length(std::uint64_t frames, std::uint64_t rate_hz) {
    return frames > std::uint64_t{bounds::kAudioFileSecondsMax} * rate_hz;
}

/// "'{path}' is longer than one hour, the most audio a file may hold".
Error file_longer_than_an_hour(std::string_view shown_path);

}  // namespace tsl::audio
