/*
 * Assembles what the capture loop needs from a session's thread context and runs the loop on the
 * calling thread until it returns. The capture is a parameter, so the loop setup does not depend
 * on where frames come from; a separate function builds the device-backed capture. Both work with
 * the gate held by the same context.
 */
#include "app/session/capture_pipeline.h"

#include "app/pipeline/capture_loop.h"
#include "app/pipeline/pipeline_counters.h"
#include "audio_devices/capture_streams.h"
#include "app/session/selection_events.h"
#include "common/log.h"

#include <fmt/format.h>

namespace tsl::app {

std::string headset_mode_line(bool headset_mode) {
    return fmt::format("[app] Headset mode: {} — echo guard {}", headset_mode ? "on" : "off",
                       headset_mode ? "bypassed" : "active");
}

LoopPublishContext loop_publish_context(const CaptureThreadContext& context) {
    return LoopPublishContext{context.app, context.gate, context.flags, context.session_generation,
                              context.generation};
}

Status run_capture_pipeline(CaptureThreadContext& context, pipeline::LoopCapturePtr capture) {
    log::info("{}", headset_mode_line(context.preferences.headset_mode));
    pipeline::CaptureLoopArgs args;
    args.streams = std::move(capture);
    // The engines move out of the context, so one context can serve a single run; the gate and
    // settings are copied and stay usable.
    args.user_engine = std::move(context.user_engine);
    args.other_engine = std::move(context.other_engine);
    args.gate = context.gate;
    args.headset_mode = context.preferences.headset_mode;
    args.hangover_ms = context.vad.hangover_ms;
    args.max_utterance_ms = context.vad.max_utterance_ms;
    args.segments = pipeline::app_segment_sink(context.app);
    args.states = pipeline::session_state_sink(loop_publish_context(context));
    // New counters for each run, so figures from an earlier session do not carry over.
    args.counters = pipeline::new_pipeline_counters();
    return pipeline::run_capture_stt_loop(std::move(args));
}

pipeline::LoopCapturePtr session_device_capture(platform::audio::AudioHost& host,
                                                const CaptureThreadContext& context) {
    audio_devices::AudioPreferences preferences;
    preferences.input_device = context.preferences.input_device;
    preferences.output_device = context.preferences.output_device;
    preferences.headset_mode = context.preferences.headset_mode;
    auto streams = audio_devices::make_capture_streams(host, std::move(preferences), context.gate);
    // Attached before the streams are moved into the loop capture; nothing is open yet, so the
    // first device opened is announced too.
    with_selection_observer(streams, context.app);
    return pipeline::device_loop_capture(std::move(streams));
}

}  // namespace tsl::app
