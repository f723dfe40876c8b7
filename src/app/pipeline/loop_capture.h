#pragma once
// What the capture loop needs of the capture holder of its session: open the two sources with a
// frame sink, pause them, resume (rebuilding what does not come back), stop them, and say how
// many streams are open and how many of those have ended. The devices of a desktop session are one
// implementation; tests and the replay mode feed frames in other ways. Thread rule: only the
// capture loop's thread calls these; the sink is then called on the holder's own threads.
#include "audio/frame_sink.h"
#include "common/error.h"

#include <cstddef>
#include <memory>

namespace tsl::audio_devices {
struct CaptureStreams;
}

namespace tsl::pipeline {

class LoopCapture {
public:
    virtual ~LoopCapture() = default;
    /// Starts delivering every frame of either source to `sink`, which the holder owns from then
    /// on; fails when no source can be opened.
    virtual Status open(audio::FrameSink sink) = 0;
    /// Pauses every open stream; failures are the holder's to report.
    virtual void pause() = 0;
    /// Resumes every open stream; fails naming the sides that stayed out.
    virtual Status rebuild() = 0;
    /// Releases every stream; afterwards the sink is not called again.
    virtual void stop() = 0;
    virtual std::size_t open_stream_count() const = 0;
    /// How many of the open streams have ended for good (their source is gone) and deliver
    /// nothing until a resume rebuilds them; may be asked while frames flow. A holder whose
    /// streams cannot end that way answers 0.
    virtual std::size_t ended_stream_count() const { return 0; }
};

using LoopCapturePtr = std::unique_ptr<LoopCapture>;

/// The microphone and loopback streams of a desktop session (open_capture_streams,
/// pause_capture_streams, rebuild_capture_stream, stop_capture_streams).
LoopCapturePtr device_loop_capture(audio_devices::CaptureStreams streams);

}  // namespace tsl::pipeline
