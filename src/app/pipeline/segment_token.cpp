#include "app/pipeline/segment_token.h"

#include "common/monotonic_clock.h"

#include <atomic>

namespace tsl::pipeline {
namespace {

// Process-wide by design: the live loop and the replay loop draw from the same sequence.
std::atomic<std::uint64_t> next_token{1};

}  // namespace

std::uint64_t draw_segment_token() {
    return next_token.fetch_add(1);
}

app::SegmentTiming release_timing() {
    app::SegmentTiming timing;
    timing.segment_token = draw_segment_token();
    timing.vad_flush_monotonic_ns = monotonic_now_ns();
    return timing;
}

}  // namespace tsl::pipeline
