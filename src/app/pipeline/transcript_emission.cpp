/*
 * Copies a transcribed segment and its timing into the page's event payload, and wraps that step
 * as a sink for the workers.
 */
#include "app/pipeline/transcript_emission.h"

#include "common/log.h"
#include "common/monotonic_clock.h"

namespace tsl::pipeline {

void emit_transcript_segment(app::AppHandle& app, const stt::Segment& segment,
                             const app::SegmentTiming& timing) {
    app::TranscriptSegmentPayload payload;
    // Converted by number, so both Speaker enums must give a speaker the same value.
    payload.speaker = static_cast<app::Speaker>(segment.source);
    payload.text = segment.text;
    payload.t_start_ms = segment.start_ms;
    payload.t_end_ms = segment.end_ms;
    payload.is_final = segment.final;
    payload.timing = timing;
    if (auto sent = app.emit(app::kTranscriptSegmentEvent, app::to_json(payload)); !sent) {
        log::error("[app] emit transcript-segment failed: {}", sent.error());
    }
}

SegmentSink app_segment_sink(app::AppHandlePtr app) {
    // The closure keeps the handle pointer itself, so the sink stays usable after this function
    // returns.
    return [app = std::move(app)](const stt::Segment& segment, const app::SegmentTiming& timing) {
        emit_transcript_segment(*app, segment, timing);
    };
}

std::uint64_t stamp_stt_final(app::SegmentTiming& timing) {
    timing.stt_final_monotonic_ns = monotonic_now_ns();
    return timing.stt_final_monotonic_ns;
}

}  // namespace tsl::pipeline
