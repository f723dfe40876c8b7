/*
 * Picks the encoder window of a final: whole if the processors at hand would finish it in time,
 * sized to the audio if not. WholeWindowCost applies the learnt cost in choose and updates it in
 * record, both under one mutex. The retry flag from choose has to come back to record, where it
 * decides how the new time is weighed.
 */
#include "final_window.h"

#include "runtime_status.h"

#include <algorithm>

namespace tsl::standins {
namespace {

constexpr std::size_t kSamplesPerAudioCtx = kSampleRate / 50;
constexpr int kAudioCtxMargin = 32;

// Whether a whole window costing `whole_window_s` of one processor's time ends within
// kFinalDeadline on `processors`; while the cost is not known, whether they make a whole one.
bool whole_window_in_time(std::optional<double> whole_window_s, double processors) {
    const double deadline_s = std::chrono::duration<double>(kFinalDeadline).count();
    return whole_window_s ? processors > 0 && *whole_window_s / processors <= deadline_s
                          : processors >= 1;
}

}  // namespace

int audio_ctx_covering(std::size_t samples, int floor, int full_ctx) {
    const std::size_t positions = (samples + kSamplesPerAudioCtx - 1) / kSamplesPerAudioCtx;
    const std::size_t wanted = positions + kAudioCtxMargin;
    // The lower bound is capped because std::clamp needs it no higher than the upper one. One
    // second, 16000 samples, gives 50 + 32 = 82 and is raised to a floor of 128; five seconds give
    // 282.
    return static_cast<int>(
        std::clamp<std::size_t>(wanted, static_cast<std::size_t>(std::min(floor, full_ctx)),
                                static_cast<std::size_t>(full_ctx)));
}

int final_audio_ctx(std::size_t samples, std::optional<double> whole_window_s, double processors,
                    int full_ctx) {
    return whole_window_in_time(whole_window_s, processors)
               ? 0
               : audio_ctx_covering(samples, kFinalMinAudioCtx, full_ctx);
}

FinalWindow WholeWindowCost::choose(std::size_t samples, double processors, bool on_free_processors,
                                    int full_ctx) {
    std::lock_guard lock(mutex_);
    const int audio_ctx = final_audio_ctx(samples, seconds_, processors, full_ctx);
    if (audio_ctx == 0 || audio_ctx >= full_ctx) {
        sized_since_whole_ = 0;
        return {audio_ctx, false};
    }
    // The tests before the increment keep finals without a processor of their own out of the
    // count. With retry_after_ at 4, four finals are sized and the fifth goes on to the retry.
    if (!on_free_processors || processors < 1 || ++sized_since_whole_ <= retry_after_) {
        return {audio_ctx, false};
    }
    sized_since_whole_ = 0;
    return {0, true};
}

void WholeWindowCost::record(std::chrono::steady_clock::duration took, int threads, bool retry) {
    // Half a second on 4 threads counts as 2 s of one processor.
    const double seconds = std::chrono::duration<double>(took).count() * std::max(1, threads);
    std::lock_guard lock(mutex_);
    seconds_ = seconds_ && !retry ? (*seconds_ + seconds) / 2 : seconds;
    if (whole_window_in_time(seconds_, 1)) {
        retry_after_ = kWholeWindowRetryAfter;
    } else if (retry) {
        retry_after_ = std::min(2 * retry_after_, kWholeWindowRetryAfterMax);
    }
}

}  // namespace tsl::standins
