/*
 * Plays the capture side for the loop: open hands the loop's frame sink to the shared
 * CaptureControl, and deliver then runs that sink on the caller's thread until stop, disconnect or
 * the destructor drops it. Loop and driver meet only in that control, whose mutex guards the sink,
 * the call record and the scripted failures.
 */
#include "app/pipeline/scripted_capture.h"

#include <new>
#include <utility>

namespace tsl::pipeline::test {

void CaptureControl::deliver(audio::AudioFrame frame) {
    // The lock stays held while the sink runs, so disconnect cannot drop the sink in the middle of
    // a frame. The sink must therefore not call back into this control: the mutex is not
    // recursive.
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
        // A failed open counts as opened too. The lock is still held here, so a waiter goes on
        // only after the sink is stored or the error is returned.
        control_->changed.notify_all();
        if (control_->open_error) {
            return fail(*control_->open_error);
        }
        control_->sink = std::move(sink);
        return {};
    }
    void pause() override {
        // The hook is copied under the lock and run after its release, so it may itself call
        // deliver or disconnect, which take the same mutex.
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
        // Reached only on success; a throw or an error leaves the ended count as it was.
        control_->ended_streams = 0;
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
    std::size_t ended_stream_count() const override {
        std::function<void()> hook;
        {
            std::lock_guard lock(control_->mutex);
            hook = control_->on_ended_count;
        }
        if (hook) {
            hook();
        }
        // Read after the hook, so a hook that changes ended_streams shows in this same call.
        std::lock_guard lock(control_->mutex);
        return control_->ended_streams;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(control_->mutex);
        control_->calls.push_back(std::move(call));
    }
    std::shared_ptr<CaptureControl> control_;
};

}  // namespace

LoopCapturePtr scripted_capture(std::shared_ptr<CaptureControl> control) {
    return std::make_unique<ScriptedCapture>(std::move(control));
}

}  // namespace tsl::pipeline::test
