/*
 * Collects a stream's samples and decides from sample counts and a clock when another partial
 * decode is worth its cost. The size and duration of each finished decode are fed back through
 * partial_decoded and set the earliest point for the next one.
 */
#include "paced_stream.h"

#include "final_window.h"
#include "runtime_status.h"

#include <algorithm>

namespace tsl::standins {
namespace {

constexpr std::size_t kPartialEvery = kSampleRate;  // one second of new audio
constexpr auto kRealTimeSlack = std::chrono::milliseconds(500);

std::chrono::steady_clock::duration duration_of(std::size_t samples) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(samples) / kSampleRate));
}

}  // namespace

int stream_thread_limit(int requested, std::uint64_t usable_processors) {
    if (requested > 0) {
        return requested;
    }
    // An unknown count of 0 becomes one thread.
    return static_cast<int>(std::clamp<std::uint64_t>(usable_processors, 1, 256));
}

int partial_audio_ctx(std::size_t samples, int full_ctx) {
    return audio_ctx_covering(samples, kPartialMinAudioCtx, full_ctx);
}

PacedStream::PacedStream(int thread_limit, bool keeps_to_real_time, StreamClock clock)
    : thread_limit_(std::max(1, thread_limit)),
      keeps_to_real_time_(keeps_to_real_time),
      clock_(std::move(clock)) {}

void PacedStream::append(const float* samples, std::size_t count) {
    // Only the first samples after construction or clear() set the arrival time, which is why
    // clear() need not reset it.
    if (audio_.empty() && count > 0) {
        first_arrival_ = clock_();
    }
    audio_.insert(audio_.end(), samples, samples + count);
}

void PacedStream::clear() {
    audio_.clear();
    decoded_at_ = 0;
    last_decode_ = {};
}

bool PacedStream::partial_due() const {
    // Unsigned, so decoded_at_ must never exceed the audio size; clear() resets both together for
    // that reason.
    const std::size_t fresh = audio_.size() - decoded_at_;
    // After a decode that took 2.5 s, one second of new audio is not enough and 2.5 s is.
    if (fresh < kPartialEvery || duration_of(fresh) < last_decode_) {
        return false;
    }
    // With 3 s of audio, a partial is due 2.6 s after the first sample (3 <= 3.1) but not after
    // 2.4 s (3 > 2.9).
    return !keeps_to_real_time_ ||
           duration_of(audio_.size()) <= clock_() - first_arrival_ + kRealTimeSlack;
}

std::optional<PartialJob> PacedStream::partial_job() const {
    if (!partial_due()) {
        return std::nullopt;
    }
    return PartialJob{audio_,
                      {partial_audio_ctx(audio_.size(), kWhisperFullAudioCtx), thread_limit_}};
}

void PacedStream::partial_decoded(std::size_t samples, std::chrono::steady_clock::duration took) {
    // The size the decode covered, not the present one: audio that came meanwhile still counts as
    // new.
    decoded_at_ = samples;
    last_decode_ = took;
}

}  // namespace tsl::standins
