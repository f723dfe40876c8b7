#pragma once
// The process-wide segment token: a sequence number drawn when voice-activity detection releases
// an utterance (or the capture loop cuts a live stream), identifying it up to the page.
// Thread-safe: one atomic counter whose first value is 1, never reset while the process runs.
#include "app/wire/event_payloads.h"

#include <cstdint>

namespace tsl::pipeline {

/// The current token; the next call gets one more.
std::uint64_t draw_segment_token();

/// {a fresh token, monotonic_now_ns() read right after it, 0, 0}.
app::SegmentTiming release_timing();

}  // namespace tsl::pipeline
