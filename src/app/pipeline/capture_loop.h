#pragma once
// The body of a session's capture thread: starts one transcription worker per speaker, opens the
// capture with a sink that feeds an unbounded channel, then takes 30 ms frames from it (waiting at
// most 100 ms), runs each speaker's voice-activity detector, drops microphone utterances that only
// echo the call audio (unless headset mode is on), and hands speech to the speakers' bounded
// queues. It applies pauses and pause epochs, announces lost workers, and at the end stops the
// capture, closes the queues, joins the workers and announces Stopped. Runs on the calling
// thread until the session ends; the sink runs on the capture's own threads.
//
// Where the frames come from (the capture), where final segments go (the segment sink) and what
// becomes of the states the loop announces (the session side) are its arguments: a desktop
// session passes its devices, the page's event and the capture-state publisher; the replay mode
// passes recorded tracks, its evidence collector and a session side that does nothing.
#include "app/app_handle.h"
#include "app/capture_state/capture_state_publisher.h"
#include "app/pipeline/frame_channel.h"
#include "app/pipeline/loop_capture.h"
#include "app/pipeline/pipeline_counters.h"
#include "app/pipeline/transcript_emission.h"
#include "audio/capture_gate.h"
#include "audio/frame_sink.h"
#include "common/error.h"
#include "stt/engine.h"

#include <cstdint>
#include <functional>

namespace tsl::pipeline {

/// One state the loop announces.
struct LoopAnnouncement {
    app::CaptureState state = app::CaptureState::Running;
    app::CaptureFailure failure = app::CaptureFailure::AudioDevice;
    /// Set when the state ends an audio-device problem the loop announced: every capture side
    /// delivers again after a resume. The state is then Running, or the loss of a transcription
    /// worker that is still gone.
    bool devices_back = false;
};

/// The session side of the loop: called with every state the loop announces (Running or Paused
/// at the start, the device and worker-loss states, the devices back, Stopped at the end), on the
/// loop's thread.
using LoopStateSink = std::function<void(const LoopAnnouncement&)>;

/// A desktop session's side: publish_loop_capture_state over the context, or
/// publish_loop_devices_back for the devices back.
LoopStateSink session_state_sink(app::LoopPublishContext context);

/// A run that belongs to no session: nothing is published and no session ends.
LoopStateSink no_session_state_sink();

/// How long the loop waits on its channel before it looks at the gate and the workers again.
inline constexpr std::uint64_t kChannelWaitMs = 100;

struct CaptureLoopArgs {
    /// The capture of the session, nothing open yet; released when the loop returns.
    LoopCapturePtr streams;
    stt::SttEnginePtr user_engine;
    stt::SttEnginePtr other_engine;
    /// The session's gate (the commands, the capture and the workers hold the same one).
    audio::CaptureGate gate;
    /// On: no echo guard.
    bool headset_mode = false;
    std::uint64_t hangover_ms = 600;
    std::uint64_t max_utterance_ms = 5000;
    /// Both workers deliver their final segments here.
    SegmentSink segments;
    /// Every state the loop announces goes here.
    LoopStateSink states;
    /// The utterance worker logs its finals without their text.
    bool redact_transcripts = false;
    /// Zero for this run.
    PipelineCountersPtr counters;
};

/// Runs the session's pipeline to its end. Fails only with the error of opening the capture
/// (then nothing is printed or published here: the caller reports it); afterwards every problem
/// becomes a log line, a counter and, where needed, a published state.
Status run_capture_stt_loop(CaptureLoopArgs args);

/// The sink handed to the capture: drops (and counts in frames_dropped) a frame while the gate
/// is paused or stopped, else sends it with the pause epoch read after that check.
audio::FrameSink gated_frame_sink(audio::CaptureGate gate, FrameSender sender);

}  // namespace tsl::pipeline
