#pragma once
// The pipeline of a session's capture thread: announces the headset mode, makes fresh pipeline
// counters and runs the capture loop over the session's capture to its end. Runs on the capture
// thread; the capture's own threads deliver frames to the loop's sink.
#include "app/app_handle.h"
#include "app/capture_state/capture_state_publisher.h"
#include "app/pipeline/loop_capture.h"
#include "app/session/session_runtime.h"
#include "common/error.h"
#include "platform/audio/audio_host.h"

#include <string>

namespace tsl::app {

/// "[app] Headset mode: on — echo guard bypassed" or "... off — echo guard active".
std::string headset_mode_line(bool headset_mode);

/// What the capture loop publishes through: the context's handle, gate and session flags.
LoopPublishContext loop_publish_context(const CaptureThreadContext& context);

/// Prints the headset line and runs the capture loop with the context's engines (taken out of
/// it), gate, headset mode and VAD settings, publishing through the context's flags. Fails only
/// with the error of opening the capture.
Status run_capture_pipeline(CaptureThreadContext& context, pipeline::LoopCapturePtr capture);

/// The session's microphone and loopback streams on `host`, with nothing open yet, announcing
/// every device they open as "audio-device-selection".
pipeline::LoopCapturePtr session_device_capture(platform::audio::AudioHost& host,
                                                const CaptureThreadContext& context);

}  // namespace tsl::app
