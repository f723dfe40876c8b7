#include "paced_stream.h"

#include "runtime_status.h"

#include <algorithm>

namespace tsl::standins {
namespace {

constexpr std::size_t kPartialEvery = kSampleRate;  // one second of new audio
constexpr std::size_t kSamplesPerAudioCtx = kSampleRate / 50;
constexpr int kAudioCtxMargin = 32;  // the encoder's convolutions reach past the last sample

std::chrono::steady_clock::duration duration_of(std::size_t samples) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(samples) / kSampleRate));
}

}  // namespace

StreamThreads choose_stream_threads(int requested, std::uint64_t usable_processors) {
    if (requested > 0) {
        return {requested, requested};
    }
    const int usable = static_cast<int>(std::clamp<std::uint64_t>(usable_processors, 1, 64));
    return {std::max(1, usable / 2), usable};
}

int partial_audio_ctx(std::size_t samples, int full_ctx) {
    const std::size_t positions = (samples + kSamplesPerAudioCtx - 1) / kSamplesPerAudioCtx;
    const std::size_t wanted = positions + kAudioCtxMargin;
    return static_cast<int>(std::clamp<std::size_t>(
        wanted, static_cast<std::size_t>(std::min(kPartialMinAudioCtx, full_ctx)),
        static_cast<std::size_t>(full_ctx)));
}

PacedStream::PacedStream(StreamThreads threads, StreamClock clock)
    : threads_(threads), clock_(std::move(clock)) {}

void PacedStream::append(const float* samples, std::size_t count) {
    audio_.insert(audio_.end(), samples, samples + count);
}

void PacedStream::clear() {
    audio_.clear();
    decoded_at_ = 0;
    last_decode_ = {};
}

bool PacedStream::partial_due() const {
    const std::size_t fresh = audio_.size() - decoded_at_;
    return fresh >= kPartialEvery && duration_of(fresh) >= last_decode_;
}

Result<std::optional<Recognition>> PacedStream::partial(const PartialDecoder& decode) {
    if (!partial_due()) {
        return std::optional<Recognition>{};
    }
    const auto started = clock_();
    auto recognised =
        decode(audio_, {partial_audio_ctx(audio_.size(), kWhisperFullAudioCtx), threads_.partial});
    if (!recognised) {
        return fail(std::move(recognised).error());
    }
    if (*recognised) {
        decoded_at_ = audio_.size();
        last_decode_ = clock_() - started;
    }
    return recognised;
}

StreamDecoder final_decoder(WhisperRecogniser& whisper, const std::string& language) {
    return [&whisper, &language](std::span<const float> samples, DecodeShape shape) {
        return whisper.recognise(samples.data(), samples.size(), language, shape);
    };
}

PartialDecoder partial_decoder(WhisperRecogniser& whisper, const std::string& language) {
    return [&whisper, &language](std::span<const float> samples, DecodeShape shape) {
        return whisper.recognise_if_free(samples.data(), samples.size(), language, shape);
    };
}

Result<Recognition> PacedStream::final(const StreamDecoder& decode) const {
    return decode(audio_, {0, threads_.final});
}

}  // namespace tsl::standins
