#include "final_window.h"

#include "runtime_status.h"

#include <algorithm>

namespace tsl::standins {
namespace {

constexpr std::size_t kSamplesPerAudioCtx = kSampleRate / 50;
constexpr int kAudioCtxMargin = 32;

}  // namespace

int audio_ctx_covering(std::size_t samples, int floor, int full_ctx) {
    const std::size_t positions = (samples + kSamplesPerAudioCtx - 1) / kSamplesPerAudioCtx;
    const std::size_t wanted = positions + kAudioCtxMargin;
    return static_cast<int>(
        std::clamp<std::size_t>(wanted, static_cast<std::size_t>(std::min(floor, full_ctx)),
                                static_cast<std::size_t>(full_ctx)));
}

int final_audio_ctx(std::size_t samples, std::optional<double> whole_window_s, double processors,
                    int full_ctx) {
    const double deadline_s = std::chrono::duration<double>(kFinalDeadline).count();
    const bool fits = whole_window_s ? processors > 0 && *whole_window_s / processors <= deadline_s
                                     : processors >= 1;
    return fits ? 0 : audio_ctx_covering(samples, kFinalMinAudioCtx, full_ctx);
}

void WholeWindowCost::record(std::chrono::steady_clock::duration took, int threads) {
    const double seconds = std::chrono::duration<double>(took).count() * std::max(1, threads);
    std::lock_guard lock(mutex_);
    seconds_ = seconds_ ? (*seconds_ + seconds) / 2 : seconds;
}

std::optional<double> WholeWindowCost::seconds() const {
    std::lock_guard lock(mutex_);
    return seconds_;
}

}  // namespace tsl::standins
