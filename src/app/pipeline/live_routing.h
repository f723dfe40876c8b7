#pragma once
// What the capture loop does for a speaker whose engine streams live: which audio it streams for
// each frame, the 20,000 ms stream limit, the boundary it sends and its reason, the extra echo
// checks of a live release, and the recovery from a full or closed live queue. Not thread-safe:
// runs on the capture thread, inside the loop's handling of one frame.
#include "app/pipeline/loop_state.h"

#include <optional>

namespace tsl::pipeline {

/// After the detector step for a live speaker: streams the frame's audio and decides what to
/// release. `released` is the detector's utterance with its timing and reason, if any. Returns
/// the release to hand on (none: the frame ends here, also after an audio overrun).
std::optional<Release> route_live_frame(CaptureLoopState& state, stt::Speaker speaker,
                                        const audio::AudioFrame& frame, bool was_streaming,
                                        std::optional<Release> released);

/// The checks that precede the verdict on the released audio itself (user speaker, echo guard
/// active): the pending stream audio unless the release is a maximum-length cut, then each extra
/// frame up to the first echo. Adds 1 to echo_drops at the first finding; true when one was found.
bool live_echo_checks(CaptureLoopState& state, stt::Speaker speaker, const Release& release);

/// Sends the release's boundary to the live worker and closes the stream unless it was a VadCut
/// that was queued normally.
void send_live_boundary(CaptureLoopState& state, stt::Speaker speaker, const Release& release,
                        bool dropped_as_echo);

}  // namespace tsl::pipeline
