#pragma once
// Keeps the loopback timeline up with the capture's unpaused running time by appending frames of
// silence, so the loopback source keeps pace with the clock while its stream delivers nothing.
// The filler looks only at the timeline and the gate's paused total, never at the stream.
// Thread-safe: it shares only thread-safe handles with the capture.
#include "audio/capture_gate.h"
#include "audio/frame_sink.h"
#include "audio/source_timeline.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tsl::audio {

struct SilenceFiller {
    /// Monotonic instant at which the capture began opening its streams.
    std::uint64_t start_ns = 0;
    /// True until the capture stops; the filler thread ends within one pass after it clears.
    /// Shared by design: the capture's stopper clears it while the thread reads it.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    CaptureGate gate;
    /// The loopback timeline.
    SourceTimeline timeline;
    SharedFrameSink sink;
    std::uint8_t source = kLoopbackSource;
};

/// One pass at `now_ns`: fills every whole 30 ms slot between the timeline and the unpaused
/// running time ((now - start) - paused total, truncated to milliseconds).
void silence_filler_pass(const SilenceFiller& filler, std::uint64_t now_ns);

/// The filler thread's body: while running, sleeps 30 ms, then makes one pass.
void silence_filler_thread(const SilenceFiller& filler);

}  // namespace tsl::audio
