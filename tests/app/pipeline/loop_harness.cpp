/*
 * Runs the capture loop on a thread of its own, with scripted streams and engines, and lets a test
 * feed frames, end the run and read the events the host collected. Construction returns once the
 * control reports the streams opened; frames are delivered after that, and the run ends by
 * disconnect or by the stop flag. The loop thread writes its result without a lock, so it may be
 * read only after the join in wait().
 */
#include "app/pipeline/loop_harness.h"

#include "app/wire/event_payloads.h"
#include "app/pipeline/loop_capture.h"

#include <gtest/gtest.h>

namespace tsl::pipeline::test {

LoopHarness::LoopHarness(Options options)
    : host(std::make_shared<app::HeadlessHost>(app::HeadlessHost::Options{{"main"}, {}})),
      app_state(std::make_shared<app::AppState>("support")),
      gate(app_state->capture_gate) {
    host->states().manage(app_state);
    control_->open_error = options.open_error;
    app_state->session_active->store(true);
    // Done before the thread starts, so the loop begins with the gate already paused.
    if (options.start_paused) {
        audio::set_capture_paused(gate, true);
    }
    CaptureLoopArgs args;
    args.streams = scripted_capture(control_);
    args.user_engine = options.user_engine
                           ? std::move(options.user_engine)
                           : make_fake_engine(options.user, stt::Speaker::User, user_record);
    args.other_engine = options.other_engine
                            ? std::move(options.other_engine)
                            : make_fake_engine(options.other, stt::Speaker::Other, other_record);
    // Goes by the scripted kind even when a caller's own engine replaced the fake. A record that
    // receives no calls makes deliver_paced wait out the quiet time on each frame.
    if (options.user.kind == FakeKind::Live) {
        live_records_.push_back(user_record);
    }
    if (options.other.kind == FakeKind::Live) {
        live_records_.push_back(other_record);
    }
    args.gate = gate;
    args.headset_mode = options.headset_mode;
    args.hangover_ms = options.hangover_ms;
    args.max_utterance_ms = options.max_utterance_ms;
    args.segments = app_segment_sink(host);
    args.states = session_state_sink(app::loop_publish_context(host, *app_state));
    args.counters = counters;
    thread_ = std::thread([this, args = std::move(args)]() mutable {
        // An exception leaving a thread function would terminate the whole test program, so it
        // becomes a failed result that wait() returns.
        try {
            result_ = run_capture_stt_loop(std::move(args));
        } catch (const std::exception& e) {
            exception_ = e.what();
            result_ = fail(e.what());
        }
    });
    control_->wait_opened();
}

LoopHarness::~LoopHarness() {
    // Already false once wait() has joined, so this stops only a loop the test left running.
    if (thread_.joinable()) {
        gate->stopped.store(true);
        thread_.join();
    }
}

void LoopHarness::deliver(std::string_view user_script, std::string_view other_script,
                          std::uint64_t first_index) {
    auto user = script_frames(user_script, audio::kMicrophoneSource, first_index);
    auto other = script_frames(other_script, audio::kLoopbackSource, first_index);
    // Scripts may differ in length; the shorter one simply runs out. At equal index the loopback
    // frame goes in before the microphone frame.
    for (std::size_t i = 0; i < std::max(user.size(), other.size()); ++i) {
        if (i < other.size()) {
            control_->deliver(std::move(other[i]));
        }
        if (i < user.size()) {
            control_->deliver(std::move(user[i]));
        }
    }
}

void LoopHarness::deliver_paced(std::string_view user_script, std::string_view other_script) {
    constexpr std::chrono::milliseconds kQuiet{50};
    const std::size_t pairs = std::max(user_script.size(), other_script.size());
    for (std::size_t index = 0; index < pairs; ++index) {
        // substr throws when the start lies past the end, so the index is clamped: a
        // three-character script at index 4 yields an empty piece and no frame.
        deliver(user_script.substr(std::min(index, user_script.size()), 1),
                other_script.substr(std::min(index, other_script.size()), 1), index);
        const std::uint64_t frame_end_ms = (index + 1) * audio::kFrameMs;
        for (const auto& record : live_records_) {
            // Holds back the next pair until live engines have caught up. Audio that is never
            // pushed, such as a frame not streamed, ends the wait through the quiet time.
            record->await_push_through(frame_end_ms, kQuiet);
        }
    }
}

Status LoopHarness::wait() {
    // May run only once per harness, since joining a thread twice throws.
    thread_.join();
    return *result_;
}

Status LoopHarness::end_by_disconnect() {
    control_->disconnect();
    return wait();
}

Status LoopHarness::stop() {
    gate->stopped.store(true);
    return wait();
}

std::vector<std::string> LoopHarness::segments() const {
    return host->payloads_of(app::kTranscriptSegmentEvent);
}

std::vector<std::string> LoopHarness::capture_states() const {
    return host->payloads_of(app::kCaptureStateEvent);
}

}  // namespace tsl::pipeline::test
