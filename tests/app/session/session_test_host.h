#pragma once
// The command test host with a fake session runtime registered, the environment of the session
// settings cleared, and readers for what the session published. Thread-safe like the host.
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/command_test_host.h"
#include "app/session/fake_session_runtime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tsl::test {

/// Sets (or unsets, with none) one environment variable and restores it when destroyed.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

/// The variables a session start reads, all unset for the host's lifetime.
inline constexpr const char* kSessionVariables[] = {
    "TESSALINE_STT_CANDIDATE",     "TESSALINE_STT_MODEL_PATH",   "TESSALINE_STT_RUNTIME_PATH",
    "TESSALINE_STT_LANGUAGE",      "TESSALINE_VAD_HANGOVER_MS",  "TESSALINE_VAD_MAX_UTTERANCE_MS",
    "TESSALINE_CLOUD_STT_CONSENT", "TESSALINE_CLOUD_STT_API_KEY"};

class SessionTestHost {
public:
    explicit SessionTestHost(std::string playbook = "support")
        : cleared_(clear_session_variables()),
          host_(CommandTestHost::Options{.playbook = std::move(playbook)}),
          runtime_(std::make_shared<FakeSessionRuntime>()) {
        host_.host().states().manage<app::SessionRuntime>(runtime_);
    }
    /// Stops a session that is still running and waits for its capture thread.
    ~SessionTestHost() {
        if (state().session_active->load()) {
            (void)host_.call("stop_capture");
        }
        runtime_->release_preparation();
        (void)wait_until([&] { return runtime_->threads_done(); });
    }

    CommandReply call(std::string_view name, std::string_view args = "{}") {
        return host_.call(name, args);
    }
    CommandTestHost& host() { return host_; }
    FakeSessionRuntime& runtime() { return *runtime_; }
    std::shared_ptr<FakeSessionRuntime> shared_runtime() { return runtime_; }
    app::AppState& state() { return host_.state<app::AppState>(); }
    app::AudioSettingsState& settings() { return host_.state<app::AudioSettingsState>(); }

    /// The "state" of every "capture-state" event so far, in order.
    std::vector<std::string> published() {
        std::vector<std::string> states;
        for (const auto& payload : host_.host().payloads_of("capture-state")) {
            const auto json = nlohmann::json::parse(payload);
            std::string state = json.at("state").get<std::string>();
            if (!json.at("failure").is_null()) {
                state.append("/").append(json.at("failure").get<std::string>());
            }
            states.push_back(std::move(state));
        }
        return states;
    }
    bool wait_published(std::size_t count) {
        return wait_until([&] { return published().size() >= count; });
    }

    /// Starts a session and waits until the loop published Running.
    void start_running() {
        const std::size_t before = published().size();
        const auto reply = call("start_capture");
        ASSERT_TRUE(reply.ok) << reply.body;
        ASSERT_TRUE(wait_published(before + 1));
        ASSERT_EQ(published().back(), "running");
    }
    /// Stops the running session and waits until its thread has ended.
    void stop_and_wait() {
        const auto reply = call("stop_capture");
        ASSERT_TRUE(reply.ok) << reply.body;
        ASSERT_TRUE(wait_until([&] { return runtime_->threads_done(); }));
        ASSERT_FALSE(state().session_active->load());
    }

private:
    static std::vector<std::unique_ptr<ScopedEnv>> clear_session_variables() {
        std::vector<std::unique_ptr<ScopedEnv>> cleared;
        for (const char* name : kSessionVariables) {
            cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        }
        return cleared;
    }

    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
    CommandTestHost host_;
    std::shared_ptr<FakeSessionRuntime> runtime_;
};

}  // namespace tsl::test
