#pragma once
// Where a worker's final segments go: the "transcript-segment" event of the page for a live
// session (another sink for the replay mode), and the stamp of the final STT instant. Thread-safe:
// workers call these on their own threads.
#include "app/app_handle.h"
#include "app/wire/event_payloads.h"
#include "stt/engine.h"

#include <functional>

namespace tsl::pipeline {

/// Takes one final segment with its timing. Must not throw.
using SegmentSink =
    std::function<void(const stt::Segment& segment, const app::SegmentTiming& timing)>;

/// Broadcasts "transcript-segment" with the segment's payload; a failed broadcast is logged as
/// "[app] emit transcript-segment failed: {}" and the segment is lost.
void emit_transcript_segment(app::AppHandle& app, const stt::Segment& segment,
                             const app::SegmentTiming& timing);

/// A sink that emits through the application handle.
SegmentSink app_segment_sink(app::AppHandlePtr app);

/// Reads the monotonic clock into stt_final_monotonic_ns and returns the reading.
std::uint64_t stamp_stt_final(app::SegmentTiming& timing);

}  // namespace tsl::pipeline
