#pragma once
// Adaptive voice-activity detection for one speaker: follows the source's noise floor, opens an
// utterance on a rise in level that varies like speech (replaying a short pre-roll), closes it
// after a stretch of quiet (the hangover) and cuts over-long utterances at a short pause near
// their end. Not thread-safe: one VadState per speaker, fed by one thread.
#include "audio/audio_frame.h"
#include "vad/vad_config.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace tsl::vad {

/// Why the last emitted utterance was released; None after a call that emitted nothing.
enum class VadFlushReason : std::uint8_t { Hangover = 0, MaxLength = 1, None = 255 };
std::string_view to_string(VadFlushReason reason);

inline constexpr std::uint64_t kVadPrerollMs = 390;
inline constexpr std::uint64_t kVadWarmupMs = 300;
inline constexpr std::uint64_t kVadOnsetMs = 90;
inline constexpr std::uint64_t kVadSteadyMs = 300;
inline constexpr float kVadMinThreshold = 0.0015f;
inline constexpr float kVadFloorFactor = 1.8f;
/// The run minimum's reset value: the largest finite 32-bit float.
inline constexpr float kVadRunMinReset = 3.4028235e38f;

/// One frame appended to the open utterance.
struct VadChunk {
    /// Number of buffered samples after this frame.
    std::uint64_t end_index = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool quiet = false;
};

/// The detector of one speaker. The capture loop reads in_speech, samples, start_ms, end_ms and
/// speaker (to stream the open utterance), and after an emitted utterance last_flush_reason and
/// release_delay_ms; everything else is the detector's own.
struct VadState {
    std::uint8_t speaker = audio::kMicrophoneSource;
    std::uint64_t hangover_ms = 600;
    std::uint64_t max_utterance_ms = 5000;

    bool in_speech = false;
    std::vector<float> samples;    // the open utterance
    std::vector<VadChunk> chunks;  // one per frame in `samples`
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    /// Quiet time since the last loud frame of the open utterance.
    std::uint64_t quiet_ms = 0;

    /// The newest frames seen outside speech, at most kVadPrerollMs of them.
    std::deque<audio::AudioFrame> preroll;
    std::uint64_t preroll_ms = 0;
    /// Time seen outside speech since construction or reset (saturating).
    std::uint64_t warmup_ms = 0;
    /// Duration of the current run of loud frames outside speech (saturating).
    std::uint64_t loud_run_ms = 0;
    float noise_floor = 0.0f;
    float run_min = kVadRunMinReset;
    float run_max = 0.0f;

    VadFlushReason last_flush_reason = VadFlushReason::None;
    /// How late the last emitted utterance was released after its end.
    std::uint64_t release_delay_ms = 0;

    /// Sample buffers of dropped pre-roll frames, kept for reuse so that the idle path does not
    /// allocate per frame.
    std::vector<std::vector<float>> spare_buffers;
};

/// A fresh detector for one speaker with the session's parameters.
VadState new_vad_state(std::uint8_t speaker, const VadConfig& config);

/// Feeds one frame; returns the finished utterance, if this frame finished one (its samples,
/// start and end on the session timeline, and the detector's speaker as its source). Afterwards
/// last_flush_reason and release_delay_ms describe the returned utterance (None and 0 when none).
std::optional<audio::AudioFrame> vad_process_chunk(VadState& state, const audio::AudioFrame& frame);

/// Forgets everything heard; keeps the speaker, the parameters and the buffers' capacity.
void reset_vad(VadState& state);

/// Appends a copy of the frame to the pre-roll and drops the oldest frames beyond kVadPrerollMs.
void push_preroll(VadState& state, const audio::AudioFrame& frame);

/// The maximum-length cut of the open utterance: at the end of the last quiet run of at least
/// 90 ms that ends no earlier than max(start + 1000, end - 1500) and leaves at least 1000 ms
/// behind; without one the whole buffer goes out and the detector stays in speech with nothing
/// buffered.
audio::AudioFrame split_at_quiet_run(VadState& state);

/// Duration of a frame: end minus start, 0 when end lies before start.
std::uint64_t vad_frame_duration_ms(const audio::AudioFrame& frame);

/// Root mean square of the samples, summed in sample order in 32-bit floats; 0 without samples.
float vad_frame_rms(const std::vector<float>& samples);

}  // namespace tsl::vad
