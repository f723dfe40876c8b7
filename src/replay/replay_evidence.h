#pragma once
// What a replay's workers leave behind: every segment they deliver is classified (accepted as a
// final of its speaker, or rejected) and measured, and only the counts and times are kept. Not
// thread-safe by itself: the collector holds its mutex around each call.
#include "audio/capture_gate.h"
#include "stt/engine.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tsl::replay {

struct ReplayEvidence {
    /// Interjection only: where the inserted "other" excerpt ends on the timeline.
    std::optional<std::uint64_t> exact_source_endpoint_ms;
    /// End of each speaker's previous accepted final (user, other).
    std::optional<std::uint64_t> last_final_end_ms[2];
    /// Pause-resume only: the timeline position from which finals count as after the resume.
    std::optional<std::uint64_t> resume_boundary_ms;
    /// Wall-clock milliseconds from `start` to each speaker's first accepted final.
    std::optional<std::uint64_t> first_user_visible_ms;
    std::optional<std::uint64_t> first_other_visible_ms;
    /// The first "other" final's wall-clock time after the excerpt's end (or its own end).
    std::optional<std::uint64_t> other_visible_delay_ms;
    /// The shortest accepted "user" final.
    std::optional<std::uint64_t> min_user_final_ms;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::uint64_t finals = 0;
    std::uint64_t user_finals = 0;
    std::uint64_t other_finals = 0;
    std::uint64_t punctuation_finals = 0;
    std::uint64_t post_resume_finals = 0;
    std::uint64_t rejected_outputs = 0;
    std::uint64_t timestamp_regressions = 0;
};

/// Rejects the segment (counts it in rejected_outputs only) when it is not final, when the gate
/// is paused or stopped, or when it starts before the resume boundary after a pause; else counts
/// and measures it as a final of its speaker.
void record_replay_evidence(ReplayEvidence& evidence, const stt::Segment& segment,
                            const audio::CaptureGate& gate);

/// Any of the 32 ASCII punctuation characters, or one of the dashes, quotes, ellipsis and CJK and
/// full-width marks that engines emit.
bool has_punctuation(std::string_view text);

}  // namespace tsl::replay
