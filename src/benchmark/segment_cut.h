#pragma once
// Cuts one reference sample into the utterances the live pipeline would hand to its engine: the
// live voice-activity detector fed 480-sample frames, with the end of input closing an utterance
// that is still open; or, with the detector off, the whole sample as one utterance. Pure
// functions.
#include "stt/engine.h"
#include "vad/vad_config.h"

#include <cstdint>
#include <vector>

namespace tsl::benchmark {

/// Why a segment was released: the hangover ran out, the maximum length was reached, or the
/// input ended.
enum class SegmentFlush : std::uint8_t { Pause = 0, Cap = 1, EndOfInput = 2 };

struct BenchmarkSegment {
    /// Samples, start and end in milliseconds from the beginning of the sample, and the speaker.
    stt::Utterance utterance;
    /// How long after the end of the speech the detector released the segment.
    std::uint64_t release_delay_ms = 0;
    SegmentFlush flush = SegmentFlush::EndOfInput;
};

/// The segments of one sample, in order; the samples are consumed. Fails only on a detector
/// emission without a flush reason.
Result<std::vector<BenchmarkSegment>> cut_segments(std::vector<float> samples, vad::VadMode mode,
                                                   const vad::VadConfig& config,
                                                   stt::Speaker speaker);

}  // namespace tsl::benchmark
