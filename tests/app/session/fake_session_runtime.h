#pragma once
// A session runtime for the session tests: engines that count how many of them exist, a capture
// thread whose pipeline is scripted (run like the capture loop until stopped, fail to open, or end
// without a stop request), a switch that makes the thread fail to start, a gate that holds
// engine preparation until the test lets it go, scripted activations of a stored preference and
// the pilot installation the settings view inspects. Thread-safe: the test thread, the start's
// worker and the capture threads use it at once.
#include "app/capture_state/capture_state_publisher.h"
#include "app/capture_state/capture_state_services.h"
#include "app/session/capture_pipeline.h"
#include "app/session/session_runtime.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tsl::test {

/// Polls `done` every 2 ms for at most `limit`; true when it became true.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class CountedEngine final : public stt::SttEngine {
public:
    explicit CountedEngine(std::shared_ptr<std::atomic<int>> alive) : alive_(std::move(alive)) {
        ++*alive_;
    }
    ~CountedEngine() override { --*alive_; }
    Result<stt::Segment> transcribe(const stt::Utterance& utterance) override {
        return stt::Segment{true, "fake", utterance.start_ms, utterance.end_ms, utterance.source};
    }
    Result<std::vector<stt::Segment>> push(const stt::Utterance& utterance) override {
        return stt::batch_push(*this, utterance);
    }

private:
    std::shared_ptr<std::atomic<int>> alive_;
};

/// What the scripted capture thread does.
enum class FakePipeline {
    /// Publishes Running (Paused when opened paused), waits until the gate's stopped flag is set,
    /// publishes Stopped.
    RunUntilStopped,
    /// Fails at once, as when no capture device can be opened.
    FailToOpen,
    /// Publishes Running, then ends although nobody asked (its frame channel closed).
    EndUnrequested,
};

class FakeSessionRuntime final : public app::SessionRuntime {
public:
    std::atomic<FakePipeline> pipeline{FakePipeline::RunUntilStopped};
    /// While set, a RunUntilStopped loop does not end even when the gate is stopped.
    std::atomic<bool> hold_loop_end{false};
    /// While set, a FailToOpen pipeline has not failed yet (its capture is still opening).
    std::atomic<bool> hold_open{false};
    /// The next this-many thread starts fail.
    std::atomic<int> failing_spawns{0};
    std::atomic<int> prepare_calls{0};
    std::atomic<int> spawned{0};
    std::atomic<int> finished{0};
    std::shared_ptr<std::atomic<int>> live_engines = std::make_shared<std::atomic<int>>(0);
    /// Prepared engines carry these.
    std::optional<app::SttPreference> active_kind;
    std::optional<std::string> fallback_reason;
    std::optional<app::RunningEngine> running_engine;
    /// When set, prepare_engines answers this error.
    std::optional<std::string> prepare_error;

    /// What activate_preference answers for a preference.
    struct Activation {
        /// The effective model of the engines; none: the preference itself (automatic meaning
        /// nemotron).
        std::optional<app::SttPreference> effective;
        std::optional<std::string> notice;
        /// When set, the activation fails with this error.
        std::optional<std::string> error;
    };
    void script_activation(app::SttPreference preference, Activation activation) {
        std::lock_guard lock(mutex_);
        activations_[preference] = std::move(activation);
    }
    /// Every preference activate_preference was asked for, in order.
    std::vector<app::SttPreference> activated() const {
        std::lock_guard lock(mutex_);
        return activated_;
    }
    void set_installation(stt::PilotInstallation installation) {
        std::lock_guard lock(mutex_);
        installation_ = std::move(installation);
    }

    /// Makes prepare_engines wait until release_preparation (or the end of the runtime).
    void hold_preparation() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_preparation() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    /// True once a prepare_engines call waits in the hold.
    bool preparation_waiting() const { return waiting_.load(); }

    std::vector<app::EngineRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<app::AudioPreferenceSnapshot> sessions() const {
        std::lock_guard lock(mutex_);
        return sessions_;
    }

    Result<app::PreparedEngines> prepare_engines(app::AppHandle& /*app*/,
                                                 const app::EngineRequest& request) override {
        ++prepare_calls;
        {
            std::unique_lock lock(mutex_);
            requests_.push_back(request);
            waiting_ = held_;
            changed_.wait(lock, [&] { return !held_; });
            waiting_ = false;
        }
        if (prepare_error) {
            return fail(Error("the fake model is broken").context(*prepare_error));
        }
        return app::PreparedEngines{"fake engines",
                                    std::make_unique<CountedEngine>(live_engines),
                                    std::make_unique<CountedEngine>(live_engines),
                                    active_kind,
                                    fallback_reason,
                                    running_engine};
    }

    Result<app::PreparedEngines> activate_preference(
        app::AppHandle& /*app*/, app::SttPreference preference,
        const std::optional<std::string>& /*language*/) override {
        Activation activation;
        {
            std::lock_guard lock(mutex_);
            activated_.push_back(preference);
            if (const auto found = activations_.find(preference); found != activations_.end()) {
                activation = found->second;
            }
        }
        if (activation.error) {
            return fail(Error("the fake runtime refused").context(*activation.error));
        }
        const app::SttPreference effective = activation.effective.value_or(
            preference == app::SttPreference::Automatic ? app::SttPreference::Nemotron
                                                        : preference);
        return app::PreparedEngines{fmt::format("explicit local {}", app::to_string(effective)),
                                    std::make_unique<CountedEngine>(live_engines),
                                    std::make_unique<CountedEngine>(live_engines),
                                    effective,
                                    activation.notice,
                                    std::nullopt};
    }

    stt::PilotInstallation pilot_installation() override {
        std::lock_guard lock(mutex_);
        return installation_;
    }

    Status run_capture_pipeline(app::CaptureThreadContext& context) override {
        {
            std::lock_guard lock(mutex_);
            sessions_.push_back(context.preferences);
        }
        const auto user = std::move(context.user_engine);
        const auto other = std::move(context.other_engine);
        const app::LoopPublishContext publishing = app::loop_publish_context(context);
        switch (pipeline.load()) {
            case FakePipeline::FailToOpen:
                while (hold_open.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                return fail("no capture devices available (neither mic nor loopback)");
            case FakePipeline::EndUnrequested:
                app::publish_loop_capture_state(publishing, app::CaptureState::Running,
                                                app::CaptureFailure::AudioDevice);
                app::publish_loop_capture_state(publishing, app::CaptureState::Stopped,
                                                app::CaptureFailure::AudioDevice);
                return {};
            case FakePipeline::RunUntilStopped:
                // A capture opened paused (the model hand-off) announces Paused, like the loop.
                app::publish_loop_capture_state(publishing,
                                                context.gate->paused.load()
                                                    ? app::CaptureState::Paused
                                                    : app::CaptureState::Running,
                                                app::CaptureFailure::AudioDevice);
                while (!context.gate->stopped.load() || hold_loop_end.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                app::publish_loop_capture_state(publishing, app::CaptureState::Stopped,
                                                app::CaptureFailure::AudioDevice);
                return {};
        }
        return {};
    }

    Status spawn_capture_thread(std::function<void()> body) override {
        if (failing_spawns.load() > 0) {
            --failing_spawns;
            return fail("Resource temporarily unavailable");
        }
        ++spawned;
        return SessionRuntime::spawn_capture_thread([this, body = std::move(body)] {
            body();
            ++finished;
        });
    }

    /// Every capture thread that was started has ended.
    bool threads_done() const { return spawned.load() == finished.load(); }

    ~FakeSessionRuntime() override { release_preparation(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::atomic<bool> waiting_{false};
    std::vector<app::EngineRequest> requests_;
    std::vector<app::AudioPreferenceSnapshot> sessions_;
    std::map<app::SttPreference, Activation> activations_;
    std::vector<app::SttPreference> activated_;
    stt::PilotInstallation installation_;
};

/// Desktop services that count the session's shortcut claims and note whether the session was
/// live at each claim.
class RecordingDesktop final : public app::CaptureDesktopServices {
public:
    std::atomic<int> claims{0};
    std::atomic<int> claims_while_live{0};
    void claim_session_hotkeys(app::AppHandle& app) override {
        ++claims;
        if (const auto state = app.state<app::AppState>();
            state && state->session_active->load() && state->capture_thread_running->load()) {
            ++claims_while_live;
        }
    }
};

}  // namespace tsl::test
