/*
 * Splits one speaker's stream of timed frames into utterances. Each frame's level is compared with
 * a threshold derived from the noise floor, then handled by one of two paths chosen by in_speech.
 * Outside speech, frames go to the pre-roll and adjust the floor until a loud run opens an
 * utterance; inside speech, they are appended until enough quiet or the maximum length releases
 * it. The floor stays fixed during speech. Frames must arrive in time order, because durations,
 * cuts and delays are all computed from their timestamps.
 */
#include "vad/detector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>

namespace tsl::vad {
namespace {

using audio::AudioFrame;

// Enough for a full pre-roll of 30 ms frames plus the frame being pushed.
constexpr std::size_t kMaxSpareBuffers = 16;
constexpr std::uint64_t kCutMinKeepMs = 1000;
constexpr std::uint64_t kCutWindowMs = 1500;
constexpr std::uint64_t kCutMinQuietRunMs = 90;

// Tests against max - b before adding, so the check itself cannot wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Gives 0 instead of wrapping to a huge unsigned value when timestamps run backwards.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// A floor of 0.01 gives a threshold of 0.018; a floor of 0 gives 0.0015, so near-silence is not
// taken for loud sound.
float adaptive_threshold(float noise_floor) {
    return std::max(kVadFloorFactor * noise_floor, kVadMinThreshold);
}

// A NaN or infinite sample would otherwise poison the noise floor and leave the detector deaf
// for the rest of the session, so a non-finite level counts as silence.
float frame_level(const std::vector<float>& samples) {
    const float rms = vad_frame_rms(samples);
    return std::isfinite(rms) ? rms : 0.0f;
}

void reset_run_extremes(VadState& state) {
    state.run_min = kVadRunMinReset;
    state.run_max = 0.0f;
}

// Takes over the buffer with its capacity but no samples. When the pool is full, the buffer stays
// with the caller and is freed along with its frame.
void recycle_buffer(VadState& state, std::vector<float>&& buffer) {
    if (state.spare_buffers.size() < kMaxSpareBuffers && buffer.capacity() > 0) {
        buffer.clear();
        state.spare_buffers.push_back(std::move(buffer));
    }
}

// The samples must be inserted before the chunk is recorded, because end_index is the buffer size
// after this frame; split_at_quiet_run uses it as the cut position.
void append_chunk(VadState& state, const AudioFrame& frame, bool quiet) {
    state.samples.insert(state.samples.end(), frame.samples.begin(), frame.samples.end());
    state.end_ms = frame.end_ms;
    state.chunks.push_back(VadChunk{state.samples.size(), frame.start_ms, frame.end_ms, quiet});
}

// Opens an utterance with the pre-roll, oldest frame first. `threshold` is the one in force
// before the onset lowered the floor: it decides which pre-roll frames count as quiet.
void enter_speech(VadState& state, const AudioFrame& frame, float threshold) {
    // Matters for a run that began in warm-up, where levels can lie below the adaptive threshold.
    // With a floor of 0.0014 (threshold 0.00252) and a run minimum of 0.002, the floor drops to
    // about 0.00111 and the threshold to about 0.002, so speech that loud is not counted as quiet
    // afterwards.
    state.noise_floor = std::min(state.noise_floor, state.run_min / kVadFloorFactor);
    state.in_speech = true;
    state.samples.clear();
    state.chunks.clear();
    state.quiet_ms = 0;
    state.start_ms = state.preroll.empty() ? frame.start_ms : state.preroll.front().start_ms;
    state.end_ms = state.start_ms;
    // The caller has already pushed the onset frame into the pre-roll, so this loop adds it too;
    // appending `frame` separately would duplicate its audio.
    for (auto& held : state.preroll) {
        append_chunk(state, held, frame_level(held.samples) < threshold);
        recycle_buffer(state, std::move(held.samples));
    }
    state.preroll.clear();
    state.preroll_ms = 0;
    state.loud_run_ms = 0;
    reset_run_extremes(state);
}

std::optional<AudioFrame> process_outside_speech(VadState& state, const AudioFrame& frame,
                                                 std::uint64_t duration, float level,
                                                 float threshold) {
    // The time before this frame decides, so with 30 ms frames the first ten use the fixed minimum
    // threshold and the eleventh is the first to use the adaptive one.
    const std::uint64_t warmup_before = state.warmup_ms;
    state.warmup_ms = saturating_add(state.warmup_ms, duration);
    const bool warmed_up = warmup_before >= kVadWarmupMs;
    const float in_force = warmed_up ? threshold : kVadMinThreshold;

    if (level < in_force) {
        // One quiet frame ends the run, so the onset and steady times count only unbroken
        // loudness.
        state.loud_run_ms = 0;
        reset_run_extremes(state);
        if (warmed_up) {
            // Each quiet frame moves the floor by 5% of the difference, so a single odd frame
            // hardly shifts the threshold.
            state.noise_floor = 0.95f * state.noise_floor + 0.05f * level;
        } else {
            // The running mean of the first frames: k is the number of 30 ms steps seen so far.
            const std::uint64_t k = std::max<std::uint64_t>(state.warmup_ms / 30, 1);
            state.noise_floor += (level - state.noise_floor) / static_cast<float>(k);
        }
        push_preroll(state, frame);
        return std::nullopt;
    }

    state.loud_run_ms = saturating_add(state.loud_run_ms, duration);
    state.run_min = std::min(state.run_min, level);
    state.run_max = std::max(state.run_max, level);
    push_preroll(state, frame);

    // Speech needs 90 ms of loudness and a spread of at least 12% of the peak. Levels from 0.040
    // to 0.050 spread 0.010 against a required 0.006 and open an utterance; 0.045 to 0.050 spread
    // only 0.005 and do not. The test is repeated on each further loud frame, and comes before the
    // steady test so that a varying run wins at 300 ms.
    if (state.loud_run_ms >= kVadOnsetMs &&
        state.run_max - state.run_min >= 0.12f * state.run_max) {
        enter_speech(state, frame, threshold);
    } else if (state.loud_run_ms >= kVadSteadyMs) {
        // A loud level that barely varies is a steady sound, not speech: it becomes the floor.
        state.noise_floor = (state.run_max + state.run_min) * 0.5f;
        state.loud_run_ms = 0;
        reset_run_extremes(state);
    }
    return std::nullopt;
}

std::optional<AudioFrame> process_in_speech(VadState& state, const AudioFrame& frame,
                                            std::uint64_t duration, float level, float threshold) {
    const bool quiet = level < threshold;
    if (state.samples.empty()) {
        // After a maximum-length cut that kept nothing: wait for speech or the hangover.
        if (quiet) {
            state.quiet_ms = saturating_add(state.quiet_ms, duration);
            if (state.quiet_ms >= state.hangover_ms) {
                // Nothing is buffered, so speech ends without emitting an utterance or setting a
                // flush reason.
                state.in_speech = false;
                state.quiet_ms = 0;
            }
            return std::nullopt;
        }
        // The utterance starts at this loud frame; the quiet frames skipped since the cut are in
        // neither its samples nor its time span.
        state.start_ms = frame.start_ms;
        state.end_ms = frame.start_ms;
        state.chunks.clear();
        state.quiet_ms = 0;
    }

    // A loud frame clears the count, so the hangover needs unbroken quiet: 600 ms is twenty 30 ms
    // frames. Those quiet frames stay in the utterance.
    state.quiet_ms = quiet ? saturating_add(state.quiet_ms, duration) : 0;
    append_chunk(state, frame, quiet);

    // Tested before the maximum length, so a frame that satisfies both releases the utterance as
    // Hangover and leaves speech.
    if (state.quiet_ms >= state.hangover_ms) {
        AudioFrame utterance{std::move(state.samples), state.start_ms, state.end_ms, state.speaker};
        state.samples = {};
        state.chunks.clear();
        state.in_speech = false;
        state.last_flush_reason = VadFlushReason::Hangover;
        // The trailing quiet is the wait since the last loud frame; it must be read before
        // quiet_ms is cleared.
        state.release_delay_ms = state.quiet_ms;
        state.quiet_ms = 0;
        return utterance;
    }
    if (saturating_sub(state.end_ms, state.start_ms) >= state.max_utterance_ms) {
        AudioFrame cut = split_at_quiet_run(state);
        state.last_flush_reason = VadFlushReason::MaxLength;
        // Measures from the cut, not from the last loud frame: a cut at 4000 ms released by a
        // frame ending at 5010 gives 1010, and a whole-buffer cut gives 0.
        state.release_delay_ms = saturating_sub(frame.end_ms, cut.end_ms);
        return cut;
    }
    return std::nullopt;
}

}  // namespace

std::string_view to_string(VadFlushReason reason) {
    switch (reason) {
        case VadFlushReason::Hangover:
            return "hangover";
        case VadFlushReason::MaxLength:
            return "max-length";
        case VadFlushReason::None:
            return "none";
    }
    return "none";
}

VadState new_vad_state(std::uint8_t speaker, const VadConfig& config) {
    VadState state;
    state.speaker = speaker;
    state.hangover_ms = config.hangover_ms;
    state.max_utterance_ms = config.max_utterance_ms;
    return state;
}

std::uint64_t vad_frame_duration_ms(const AudioFrame& frame) {
    return saturating_sub(frame.end_ms, frame.start_ms);
}

float vad_frame_rms(const std::vector<float>& samples) {
    if (samples.empty()) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (const float sample : samples) {
        sum += sample * sample;
    }
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

std::optional<AudioFrame> vad_process_chunk(VadState& state, const AudioFrame& frame) {
    // Cleared first, so a frame that finishes nothing does not repeat the previous utterance's
    // reason and delay.
    state.last_flush_reason = VadFlushReason::None;
    state.release_delay_ms = 0;
    const std::uint64_t duration = vad_frame_duration_ms(frame);
    const float level = frame_level(frame.samples);
    // Taken before this frame can change the floor, so a frame is judged only against what came
    // before it.
    const float threshold = adaptive_threshold(state.noise_floor);
    if (!state.in_speech) {
        return process_outside_speech(state, frame, duration, level, threshold);
    }
    return process_in_speech(state, frame, duration, level, threshold);
}

void reset_vad(VadState& state) {
    state.in_speech = false;
    state.samples.clear();
    state.chunks.clear();
    state.start_ms = 0;
    state.end_ms = 0;
    state.quiet_ms = 0;
    // The held buffers move to the spare pool before the deque is cleared; clearing first would
    // free them.
    for (auto& held : state.preroll) {
        recycle_buffer(state, std::move(held.samples));
    }
    state.preroll.clear();
    state.preroll_ms = 0;
    state.warmup_ms = 0;
    state.loud_run_ms = 0;
    state.noise_floor = 0.0f;
    reset_run_extremes(state);
    state.last_flush_reason = VadFlushReason::None;
    state.release_delay_ms = 0;
}

void push_preroll(VadState& state, const AudioFrame& frame) {
    AudioFrame copy;
    // Reusing a dropped frame's buffer lets the assign below fill existing capacity.
    if (!state.spare_buffers.empty()) {
        copy.samples = std::move(state.spare_buffers.back());
        state.spare_buffers.pop_back();
    }
    copy.samples.assign(frame.samples.begin(), frame.samples.end());
    copy.start_ms = frame.start_ms;
    copy.end_ms = frame.end_ms;
    copy.source = frame.source;
    state.preroll_ms = saturating_add(state.preroll_ms, vad_frame_duration_ms(frame));
    state.preroll.push_back(std::move(copy));
    // Thirteen 30 ms frames make exactly 390 ms and stay; a fourteenth makes 420 and drops the
    // oldest. A single frame longer than 390 ms drops itself too, leaving the pre-roll empty.
    while (state.preroll_ms > kVadPrerollMs && !state.preroll.empty()) {
        AudioFrame& oldest = state.preroll.front();
        state.preroll_ms = saturating_sub(state.preroll_ms, vad_frame_duration_ms(oldest));
        recycle_buffer(state, std::move(oldest.samples));
        state.preroll.pop_front();
    }
}

AudioFrame split_at_quiet_run(VadState& state) {
    // For an utterance from 0 to 5010 ms this is max(1000, 3510) = 3510, so the cut falls near the
    // end and the first part is never shorter than a second.
    const std::uint64_t earliest_cut_end = std::max(saturating_add(state.start_ms, kCutMinKeepMs),
                                                    saturating_sub(state.end_ms, kCutWindowMs));
    std::optional<std::size_t> candidate;
    std::uint64_t quiet_run = 0;
    for (std::size_t i = 0; i < state.chunks.size(); ++i) {
        const VadChunk& chunk = state.chunks[i];
        if (!chunk.quiet) {
            quiet_run = 0;
            continue;
        }
        quiet_run = saturating_add(quiet_run, saturating_sub(chunk.end_ms, chunk.start_ms));
        // The quiet run may have begun before the earliest cut; only its end has to lie beyond it.
        // Later matches overwrite earlier ones, and the index test rules out a cut that would
        // leave no samples behind.
        if (chunk.end_ms >= earliest_cut_end && quiet_run >= kCutMinQuietRunMs &&
            chunk.end_index < state.samples.size()) {
            candidate = i;
        }
    }

    if (candidate) {
        // A copy, because the erase and the rebasing below change the chunks it came from.
        const VadChunk cut_at = state.chunks[*candidate];
        // Only the latest candidate is tested. In the 0 to 5010 example a cut at 3900 leaves 1110
        // ms and is used; one at 4200 leaves 810, so the whole buffer goes out.
        if (saturating_sub(state.end_ms, cut_at.end_ms) >= kCutMinKeepMs) {
            const auto cut_index = static_cast<std::size_t>(cut_at.end_index);
            // The tail must be copied out before the resize discards it.
            std::vector<float> rest(state.samples.begin() + static_cast<std::ptrdiff_t>(cut_index),
                                    state.samples.end());
            state.samples.resize(cut_index);
            AudioFrame cut{std::move(state.samples), state.start_ms, cut_at.end_ms, state.speaker};
            state.samples = std::move(rest);
            state.chunks.erase(state.chunks.begin(),
                               state.chunks.begin() + static_cast<std::ptrdiff_t>(*candidate + 1));
            for (VadChunk& chunk : state.chunks) {
                // Positions become relative to the shortened buffer: after a cut at sample 1000,
                // an end_index of 1480 becomes 480.
                chunk.end_index -= cut_at.end_index;
            }
            // Quiet time before the cut has left with the first part, so the count may not exceed
            // what remains.
            state.quiet_ms = std::min(state.quiet_ms, saturating_sub(state.end_ms, cut_at.end_ms));
            state.start_ms = cut_at.end_ms;
            return cut;
        }
    }

    AudioFrame whole{std::move(state.samples), state.start_ms, state.end_ms, state.speaker};
    // The empty buffer with in_speech still set is what sends process_in_speech into its waiting
    // branch.
    state.samples = {};
    state.chunks.clear();
    state.start_ms = state.end_ms;
    state.quiet_ms = 0;
    return whole;
}

}  // namespace tsl::vad
