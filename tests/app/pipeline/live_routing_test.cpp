// The live routing rules on the capture loop's state for one frame: where the stream limit is
// reached, which audio the echo checks of a release judge, and the detector reset after an echo
// boundary.
#include "app/pipeline/live_routing.h"
#include "app/pipeline/speaker_queue.h"
#include "audio/level_history.h"

#include <gtest/gtest.h>

#include <vector>

namespace tsl::pipeline {
namespace {

constexpr stt::Speaker kUser = stt::Speaker::User;

// One 30 ms chunk per level, alternating +level/-level (RMS = level).
audio::AudioFrame levels_frame(const std::vector<float>& levels, std::uint64_t start_ms,
                               std::uint8_t source) {
    audio::AudioFrame frame;
    for (const float level : levels) {
        for (std::size_t i = 0; i < audio::kFrameSamples; ++i) {
            frame.samples.push_back(i % 2 == 0 ? level : -level);
        }
    }
    frame.start_ms = start_ms;
    // Three levels starting at 1000 end at 1090. The factor must match the duration of
    // kFrameSamples, or the times drift from the samples.
    frame.end_ms = start_ms + 30 * levels.size();
    frame.source = source;
    return frame;
}

// The user speaker streaming live into an open queue, in speech.
CaptureLoopState streaming_state() {
    // Sets both the streaming flag and the detector's speech flag, so a test can tell which of
    // them a routing call clears. The level history is not filled here; a test that needs it
    // creates it.
    CaptureLoopState state;
    state.counters = new_pipeline_counters();
    SttWorkerHandle& worker = state.workers[slot(kUser)];
    worker.kind = WorkerKind::Live;
    worker.live_queue = new_live_queue();
    state.streaming[slot(kUser)] = true;
    state.detectors[slot(kUser)].in_speech = true;
    return state;
}

TEST(LiveRouting, TheStreamLimitIsReachedWhenTheStreamSpansTwentySeconds) {
    struct Case {
        std::uint64_t stream_start_ms;
        bool limited;
    };
    // The frame ends at 30,000 ms.
    const Case cases[] = {{10'001, false}, {10'000, true}, {9'999, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream_start_ms);
        CaptureLoopState state = streaming_state();
        state.live[slot(kUser)].stream_start_ms = c.stream_start_ms;
        const auto frame = levels_frame({0.1f}, 29'970, audio::kMicrophoneSource);
        const auto release = route_live_frame(state, kUser, frame, true, std::nullopt);
        ASSERT_EQ(release.has_value(), c.limited);
        if (release) {
            EXPECT_TRUE(release->limit_reached);
        }
    }
}

TEST(LiveRouting, AMaximumLengthCutLeavesThePendingStreamAudioUnjudged) {
    // Twelve chunks of 30 ms, 360 ms in all. The same levels serve as loopback history and as
    // streamed microphone audio, so the two match chunk for chunk.
    const std::vector<float> call = {0.1f, 0.2f, 0.3f, 0.15f, 0.25f, 0.05f,
                                     0.3f, 0.1f, 0.2f, 0.12f, 0.28f, 0.18f};
    struct Case {
        vad::VadFlushReason reason;
        bool echo;
    };
    // The audio is identical in both cases, so only the flush reason can change the verdict.
    const Case cases[] = {{vad::VadFlushReason::MaxLength, false},
                          {vad::VadFlushReason::Hangover, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(vad::to_string(c.reason));
        CaptureLoopState state = streaming_state();
        state.history.emplace();
        // Chunks start at 1000, 1030 and so on up to 1330, so the history ends at 1360, the same
        // end as the pending microphone frame.
        for (std::size_t i = 0; i < call.size(); ++i) {
            audio::push_level_history(
                *state.history, levels_frame({call[i]}, 1000 + 30 * i, audio::kLoopbackSource));
        }
        // What was streamed is the call heard again.
        state.live[slot(kUser)].pending_live_audio =
            levels_frame(call, 1000, audio::kMicrophoneSource);
        Release release;
        // The release carries no audio of its own, which leaves the pending stream audio as the
        // microphone signal to judge.
        release.flush_reason = c.reason;
        EXPECT_EQ(live_echo_checks(state, kUser, release), c.echo);
        // The drop counter must agree with the verdict: one for the judged echo, none for the cut.
        EXPECT_EQ(state.gate->echo_drops.load(), c.echo ? 1u : 0u);
    }
}

TEST(LiveRouting, AnEchoBoundaryResetsTheDetector) {
    struct Case {
        bool dropped_as_echo;
        bool reset;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.dropped_as_echo);
        CaptureLoopState state = streaming_state();
        Release release;
        release.audio = levels_frame({0.1f}, 1000, audio::kMicrophoneSource);
        send_live_boundary(state, kUser, release, c.dropped_as_echo);
        // The state starts in speech, so a false flag here can only come from the reset. The
        // streaming flag must be cleared in both cases, because the boundary ends the stream
        // whether or not it was an echo.
        EXPECT_EQ(state.detectors[slot(kUser)].in_speech, !c.reset);
        EXPECT_FALSE(state.streaming[slot(kUser)]);
    }
}

}  // namespace
}  // namespace tsl::pipeline
