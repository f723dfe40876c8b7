/*
 * Turns the utterance into one loudness value per chunk, pairs these values with the call levels
 * in the history at each lag, and keeps the lag that fits best. Correlation tells whether both
 * envelopes rise and fall together; the residual tells how much a single scale factor leaves
 * unexplained. The verdict is written back into the history and sets the thresholds for the next
 * call, so utterances must be judged in order, after push_level_history has recorded the call
 * audio around them.
 */
#include "audio/echo_correlation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tsl::audio {
namespace {

// At 16 kHz, 480 samples last 30 ms, which is also kChunkMs and the factor 30 in
// collect_level_window; these change only together.
constexpr std::size_t kEnvelopeChunk = 480;
constexpr std::int64_t kChunkMs = 30;
constexpr std::int64_t kMaxLagMs = 150;
constexpr std::int64_t kMatchToleranceMs = 15;
constexpr std::size_t kFewestPairs = 8;
constexpr float kQuietCallLevel = 0.012f;
constexpr float kDegenerateSum = 1.1920929e-7f;

struct EnvelopePoint {
    std::uint64_t start_ms;
    float level;
};

std::vector<EnvelopePoint> collect_level_window(const AudioFrame& utterance) {
    std::vector<EnvelopePoint> envelope;
    const auto& samples = utterance.samples;
    envelope.reserve(samples.size() / kEnvelopeChunk + 1);
    for (std::size_t first = 0, index = 0; first < samples.size();
         first += kEnvelopeChunk, ++index) {
        const std::size_t count = std::min(kEnvelopeChunk, samples.size() - first);
        envelope.push_back(EnvelopePoint{utterance.start_ms + 30 * index,
                                         level_rms(samples.data() + first, count)});
    }
    return envelope;
}

// The time is made signed before subtracting, since an unsigned difference would wrap for an entry
// that lies before the target.
std::int64_t distance(std::uint64_t time, std::int64_t target) {
    const std::int64_t delta = static_cast<std::int64_t>(time) - target;
    return delta < 0 ? -delta : delta;
}

// The oldest entry within the tolerance of `target`, or null.
const LevelEntry* find_entry(const LevelHistory& history, std::int64_t target) {
    if (!history.in_order) {
        for (const auto& entry : history.entries) {
            if (distance(entry.start_ms, target) <= kMatchToleranceMs) {
                return &entry;
            }
        }
        return nullptr;
    }
    // Entries in time order: the oldest match is the first entry at or after target - 15.
    const std::int64_t lowest = target - kMatchToleranceMs;
    const auto found =
        std::lower_bound(history.entries.begin(), history.entries.end(), lowest,
                         [](const LevelEntry& entry, std::int64_t value) {
                             return static_cast<std::int64_t>(entry.start_ms) < value;
                         });
    // The bisection bounds the entry only from below, so the upper side is checked here. For
    // target 1000, entries at 985 and 1015 both match and 985 is taken; a first candidate at 1016
    // gives null.
    if (found == history.entries.end() || distance(found->start_ms, target) > kMatchToleranceMs) {
        return nullptr;
    }
    return &*found;
}

}  // namespace

EchoVerdict echo_correlation(LevelHistory& history, const AudioFrame& utterance) {
    const auto envelope = collect_level_window(utterance);
    bool found_lag = false;
    EchoVerdict best;
    std::vector<float> mic;
    std::vector<float> call;
    mic.reserve(envelope.size());
    call.reserve(envelope.size());

    for (std::int64_t lag = -kMaxLagMs; lag <= kMaxLagMs; lag += kChunkMs) {
        mic.clear();
        call.clear();
        for (const auto& point : envelope) {
            const std::int64_t target = static_cast<std::int64_t>(point.start_ms) + lag;
            if (target < 0) {
                continue;
            }
            const LevelEntry* entry = find_entry(history, target);
            if (entry == nullptr) {
                continue;
            }
            mic.push_back(point.level);
            call.push_back(entry->rms);
        }
        const std::size_t n = mic.size();
        // An utterance of at most 3360 samples has 7 chunks or fewer, so no lag qualifies and it
        // is not taken for echo.
        if (n < kFewestPairs) {
            continue;
        }
        float loudest_call = 0.0f;
        for (const float b : call) {
            loudest_call = std::max(loudest_call, b);
        }
        if (loudest_call < kQuietCallLevel) {
            continue;
        }
        float sum_a = 0.0f;
        float sum_b = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            sum_a += mic[i];
            sum_b += call[i];
        }
        const float mean_a = sum_a / static_cast<float>(n);
        const float mean_b = sum_b / static_cast<float>(n);
        float s_ab_centred = 0.0f;
        float s_aa_centred = 0.0f;
        float s_bb_centred = 0.0f;
        float s_bb = 0.0f;
        float s_aa = 0.0f;
        float s_ab = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            const float da = mic[i] - mean_a;
            const float db = call[i] - mean_b;
            s_ab_centred += da * db;
            s_aa_centred += da * da;
            s_bb_centred += db * db;
            s_bb += call[i] * call[i];
            s_aa += mic[i] * mic[i];
            s_ab += mic[i] * call[i];
        }
        // These sums are divisors below. A flat or near-silent envelope would make the quotients
        // meaningless or divide by zero, so the lag is skipped.
        if (s_aa_centred <= kDegenerateSum || s_bb_centred <= kDegenerateSum ||
            s_bb <= kDegenerateSum || s_aa <= kDegenerateSum) {
            continue;
        }
        const float correlation = s_ab_centred / std::sqrt(s_aa_centred * s_bb_centred);
        // The least-squares scale from call to microphone. If each microphone level is half its
        // call level, gain is 0.5 and the residual 0. A constant offset leaves the correlation
        // unchanged but raises the residual, which is why both are tested.
        const float gain = s_ab / s_bb;
        float remainder = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            const float left = mic[i] - gain * call[i];
            remainder += left * left;
        }
        const float residual = std::sqrt(remainder / s_aa);

        // found_lag admits the first qualifying lag even when its correlation is negative, which
        // the default of 0 would otherwise beat. On a full tie the earlier lag stays.
        if (!found_lag || correlation > best.correlation ||
            (correlation == best.correlation && residual < best.residual)) {
            best.lag_ms = lag;
            best.correlation = correlation;
            best.residual = residual;
            found_lag = true;
        }
    }
    if (!found_lag) {
        best = EchoVerdict{};
    }
    // A correlation of 0.88 with a residual of 0.35 counts as echo only right after another echo.
    // Without a qualifying lag the default values fail either test, which also ends such a run.
    best.is_echo = history.previous_echo ? (best.correlation >= 0.85f && best.residual <= 0.4f)
                                         : (best.correlation >= 0.92f && best.residual <= 0.3f);
    history.previous_echo = best.is_echo;
    return best;
}

}  // namespace tsl::audio
