/*
 * Decides, per frame, what a live worker gets to hear and when its stream must end.
 * route_live_frame streams the audio and remembers it as pending, live_echo_checks tests that
 * pending audio, and send_live_boundary closes the stream and clears the state. They must run in
 * that order, because the pending audio has to survive until the echo check.
 */
#include "app/pipeline/live_routing.h"

#include "app/pipeline/segment_token.h"
#include "audio/echo_correlation.h"
#include "common/log.h"

namespace tsl::pipeline {
namespace {

// The detector's open utterance as one frame: its buffer (pre-roll included), its start and the
// end of its last chunk.
audio::AudioFrame detector_buffer(const vad::VadState& detector, stt::Speaker speaker) {
    return audio::AudioFrame{detector.samples, detector.start_ms, detector.end_ms,
                             static_cast<std::uint8_t>(speaker)};
}

// Empties the detector's utterance without changing whether it is in speech; the utterance
// start moves to the last chunk end.
void empty_detector_utterance(vad::VadState& detector) {
    // Clearing the buffer keeps audio that a boundary already covers from being streamed again
    // when the next stream starts.
    detector.samples.clear();
    detector.chunks.clear();
    detector.preroll.clear();
    detector.preroll_ms = 0;
    detector.start_ms = detector.end_ms;
}

// The times are unsigned: from 500 to 300 gives 0 here, where a plain subtraction would wrap to a
// huge length.
std::uint64_t span(std::uint64_t from, std::uint64_t to) {
    return to > from ? to - from : 0;
}

}  // namespace

void clear_live_state(CaptureLoopState& state, stt::Speaker speaker) {
    state.streaming[slot(speaker)] = false;
    state.live[slot(speaker)].stream_start_ms.reset();
    state.live[slot(speaker)].pending_live_audio.reset();
}

std::optional<Release> route_live_frame(CaptureLoopState& state, stt::Speaker speaker,
                                        const audio::AudioFrame& frame, bool was_streaming,
                                        std::optional<Release> released) {
    vad::VadState& detector = state.detectors[slot(speaker)];
    LiveStreamState& live = state.live[slot(speaker)];

    // The frames to stream.
    std::vector<audio::AudioFrame> frames;
    bool ended = false;
    // Three cases: an open stream gets just this frame; a stream that starts now gets the
    // detector's whole buffer, so the beginning of the speech is included; without speech nothing
    // is sent.
    if (was_streaming) {
        frames.push_back(frame);
        ended = !detector.in_speech;
    } else if (detector.in_speech) {
        if (!detector.samples.empty()) {
            frames.push_back(detector_buffer(detector, speaker));
        }
    } else {
        ended = true;
    }

    // Streaming them.
    for (const auto& piece : frames) {
        // Copied before the frames are moved to the worker, because the echo check and the
        // boundary need the audio of the stream so far.
        append_pending_audio(live.pending_live_audio, piece);
    }
    if (!frames.empty()) {
        if (!live.stream_start_ms) {
            live.stream_start_ms = frames.front().start_ms;
        }
        const bool overrun = stream_frames_to_live_worker(
            state.workers, speaker, state.applied_epoch, std::move(frames), state.streaming);
        // After an overrun the stream has a gap, so stream, detector and pending audio start
        // afresh, and a release from this same frame is dropped with them.
        if (overrun) {
            count_queue_overrun(state);
            vad::reset_vad(detector);
            log::info("[app] {} live STT queue overrun — native context and VAD reset",
                      stt::speaker_name(speaker));
            live.stream_start_ms.reset();
            live.pending_live_audio.reset();
            return std::nullopt;
        }
    }

    // Choosing the release.
    const bool limit_reached = state.streaming[slot(speaker)] && live.stream_start_ms &&
                               span(*live.stream_start_ms, frame.end_ms) >= kLiveStreamLimitMs;
    // The detector can leave speech without releasing an utterance; the stream is open all the
    // same and needs a boundary.
    const bool left_speech = was_streaming && ended && !released;
    if (!limit_reached && !left_speech) {
        return released;
    }

    Release boundary;
    boundary.limit_reached = limit_reached;
    // If the limit falls on the frame that also released an utterance, a single boundary goes out,
    // and the released audio travels along as an extra piece for the echo check.
    if (limit_reached && released) {
        boundary.extra_frames.push_back(released->audio);
    }
    if (detector.in_speech && !detector.samples.empty()) {
        boundary.extra_frames.push_back(detector_buffer(detector, speaker));
    }
    const bool have_audio = live.pending_live_audio.has_value();
    if (have_audio) {
        // Copied, not moved: live_echo_checks still reads the pending audio afterwards.
        boundary.audio = *live.pending_live_audio;
    }
    boundary.timing = released ? released->timing : release_timing();
    // The detector stays in speech, so after a limit boundary the next frame can open a new stream
    // and the speaker is not cut off.
    empty_detector_utterance(detector);
    boundary.flush_reason = vad::VadFlushReason::None;
    if (!have_audio) {
        return std::nullopt;
    }
    return boundary;
}

bool live_echo_checks(CaptureLoopState& state, stt::Speaker speaker, const Release& release) {
    audio::LevelHistory& history = *state.history;
    bool found = false;
    const auto& pending = state.live[slot(speaker)].pending_live_audio;
    // A length cut does not end the stream, so its pending audio is left for the check at the
    // final boundary.
    if (release.flush_reason != vad::VadFlushReason::MaxLength && pending) {
        found = audio::echo_correlation(history, *pending).is_echo;
    }
    bool extra_found = false;
    for (const auto& extra : release.extra_frames) {
        if (audio::echo_correlation(history, extra).is_echo) {
            extra_found = true;
            break;
        }
    }
    // One release counts as one drop, however many of its pieces matched.
    if (found || extra_found) {
        state.gate->echo_drops.fetch_add(1);
    }
    return found || extra_found;
}

void send_live_boundary(CaptureLoopState& state, stt::Speaker speaker, const Release& release,
                        bool dropped_as_echo) {
    // The first match wins: an echo outranks the stream limit, and the limit outranks a length
    // cut. A limit boundary found to be an echo is therefore sent as Echo.
    BoundaryReason reason = BoundaryReason::SpeechEnd;
    if (dropped_as_echo) {
        reason = BoundaryReason::Echo;
    } else if (release.limit_reached) {
        reason = BoundaryReason::StreamLimit;
    } else if (release.flush_reason == vad::VadFlushReason::MaxLength) {
        reason = BoundaryReason::VadCut;
    }
    // The queue keeps the timing only for the reasons that end a stream with text.
    const PushResult result =
        push_live_boundary(*state.workers[slot(speaker)].live_queue, state.applied_epoch, reason,
                           release.audio.start_ms, release.audio.end_ms, release.timing);
    if (result == PushResult::Closed) {
        log::info("[app] {} live stream closed — boundary dropped", stt::speaker_name(speaker));
    } else if (result == PushResult::Overrun) {
        count_queue_overrun(state);
        state.streaming[slot(speaker)] = false;
        log::info("[app] {} live boundary overrun — candidate discarded before finalisation",
                  stt::speaker_name(speaker));
    }
    // A queued length cut leaves the stream open: start time, pending audio and streaming flag
    // must stay for the frames that follow.
    if (reason == BoundaryReason::VadCut && result == PushResult::Queued) {
        return;
    }
    clear_live_state(state, speaker);
    // After an echo or a failed push the detector is reset too, so the rest of the discarded
    // utterance does not carry on as a new stream.
    if (reason == BoundaryReason::Echo || result != PushResult::Queued) {
        vad::reset_vad(state.detectors[slot(speaker)]);
    }
}

}  // namespace tsl::pipeline
