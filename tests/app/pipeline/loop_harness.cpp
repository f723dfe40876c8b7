#include "app/pipeline/loop_harness.h"

#include "app/wire/event_payloads.h"
#include "app/pipeline/loop_capture.h"

#include <gtest/gtest.h>

#include <new>

namespace tsl::pipeline::test {

audio::AudioFrame square_frame(std::uint8_t source, std::uint64_t index, float level) {
    audio::AudioFrame frame;
    frame.samples.resize(audio::kFrameSamples);
    for (std::size_t i = 0; i < frame.samples.size(); ++i) {
        frame.samples[i] = (i % 2 == 0) ? level : -level;
    }
    frame.start_ms = index * audio::kFrameMs;
    frame.end_ms = frame.start_ms + audio::kFrameMs;
    frame.source = source;
    return frame;
}

std::vector<audio::AudioFrame> script_frames(std::string_view script, std::uint8_t source,
                                             std::uint64_t first_index) {
    std::vector<audio::AudioFrame> frames;
    for (std::size_t i = 0; i < script.size(); ++i) {
        float level = 0.0f;
        switch (script[i]) {
            case 'a':
                level = 0.1f;
                break;
            case 'b':
                level = 0.2f;
                break;
            case 'c':
                level = 0.3f;
                break;
            case 'A':
                level = 0.01f;
                break;
            case 'B':
                level = 0.02f;
                break;
            case 'C':
                level = 0.03f;
                break;
            default:
                level = 0.0f;
                break;
        }
        frames.push_back(square_frame(source, first_index + i, level));
    }
    return frames;
}

std::string speech(std::size_t frames) {
    std::string out;
    for (std::size_t i = 0; i < frames; ++i) {
        out.push_back("abc"[i % 3]);
    }
    return out;
}

std::string silence(std::size_t frames) {
    return std::string(frames, '.');
}

void CaptureControl::deliver(audio::AudioFrame frame) {
    std::lock_guard lock(mutex);
    if (sink) {
        (*sink)(std::move(frame));
    }
}

void CaptureControl::disconnect() {
    std::lock_guard lock(mutex);
    sink.reset();
}

void CaptureControl::wait_opened() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return opened; });
}

std::vector<std::string> CaptureControl::call_list() {
    std::lock_guard lock(mutex);
    return calls;
}

namespace {

class ScriptedCapture final : public LoopCapture {
public:
    explicit ScriptedCapture(std::shared_ptr<CaptureControl> control)
        : control_(std::move(control)) {}
    ~ScriptedCapture() override { control_->disconnect(); }

    Status open(audio::FrameSink sink) override {
        std::lock_guard lock(control_->mutex);
        control_->calls.push_back("open");
        control_->opened = true;
        control_->changed.notify_all();
        if (control_->open_error) {
            return fail(*control_->open_error);
        }
        control_->sink = std::move(sink);
        return {};
    }
    void pause() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(control_->mutex);
            control_->calls.push_back("pause");
            hook = control_->on_pause;
        }
        if (hook) {
            hook();
        }
    }
    Status rebuild() override {
        std::lock_guard lock(control_->mutex);
        control_->calls.push_back("rebuild");
        if (control_->rebuild_throws) {
            throw std::bad_alloc();
        }
        if (control_->rebuild_error) {
            return fail(*control_->rebuild_error);
        }
        return {};
    }
    void stop() override {
        std::lock_guard lock(control_->mutex);
        control_->calls.push_back("stop");
        control_->sink.reset();
    }
    std::size_t open_stream_count() const override {
        std::lock_guard lock(control_->mutex);
        return control_->open_streams;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(control_->mutex);
        control_->calls.push_back(std::move(call));
    }
    std::shared_ptr<CaptureControl> control_;
};

}  // namespace

LoopHarness::LoopHarness(Options options)
    : host(std::make_shared<app::HeadlessHost>(app::HeadlessHost::Options{{"main"}, {}})),
      app_state(std::make_shared<app::AppState>("support")),
      gate(app_state->capture_gate) {
    host->states().manage(app_state);
    control_->open_error = options.open_error;
    app_state->session_active->store(true);
    if (options.start_paused) {
        audio::set_capture_paused(gate, true);
    }
    CaptureLoopArgs args;
    args.streams = std::make_unique<ScriptedCapture>(control_);
    args.user_engine = options.user_engine
                           ? std::move(options.user_engine)
                           : make_fake_engine(options.user, stt::Speaker::User, user_record);
    args.other_engine = options.other_engine
                            ? std::move(options.other_engine)
                            : make_fake_engine(options.other, stt::Speaker::Other, other_record);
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
    if (thread_.joinable()) {
        gate->stopped.store(true);
        thread_.join();
    }
}

void LoopHarness::deliver(std::string_view user_script, std::string_view other_script,
                          std::uint64_t first_index) {
    auto user = script_frames(user_script, audio::kMicrophoneSource, first_index);
    auto other = script_frames(other_script, audio::kLoopbackSource, first_index);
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
        deliver(user_script.substr(std::min(index, user_script.size()), 1),
                other_script.substr(std::min(index, other_script.size()), 1), index);
        const std::uint64_t frame_end_ms = (index + 1) * audio::kFrameMs;
        for (const auto& record : live_records_) {
            record->await_push_through(frame_end_ms, kQuiet);
        }
    }
}

Status LoopHarness::wait() {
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
