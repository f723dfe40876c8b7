#pragma once
// Drives one segment through an engine the way the live per-utterance worker does: an
// incremental engine gets reset, the segment in 3,200-sample pieces and finish, and must answer
// exactly one final, last; a batch engine transcribes the segment at once. Times every return
// from the start of the drive. Not thread-safe: the engine is used by the calling thread.
#include "benchmark/segment_cut.h"
#include "stt/engine.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tsl::benchmark {

struct DrivenSegment {
    /// The final's text (a batch engine's segment text), untrimmed.
    std::string text;
    /// Partials with non-blank text.
    std::uint64_t partials = 0;
    std::uint64_t finals = 0;
    /// Seconds from the start of the drive to the return that carried the first counted partial.
    std::optional<double> first_partial_seconds;
    /// Seconds from the start of the drive to the engine's last return.
    double seconds_to_return = 0.0;
};

/// An engine error is returned unchanged; an incremental engine that answers after its final, or
/// with a number of finals other than one, fails with its text.
Result<DrivenSegment> drive_segment(stt::SttEngine& engine, const BenchmarkSegment& segment);

}  // namespace tsl::benchmark
