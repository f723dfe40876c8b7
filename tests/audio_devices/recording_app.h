#pragma once
// An application handle that only records the events emitted to it (and can fail them). Enough
// for the audio-device code, which only emits. Thread-safe.
#include "app/app_handle.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tsl::audio_devices {

class RecordingApp final : public app::AppHandle {
public:
    Status emit(std::string_view name, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        if (failure_) {
            return fail(*failure_);
        }
        events_.push_back({std::string(name), std::move(payload_json)});
        return {};
    }
    bool has_window(std::string_view) const override { return false; }
    Status set_window_title(std::string_view, std::string_view) override {
        return fail("no window");
    }
    Status post(std::function<void()>) override { return fail("no event loop"); }
    app::ManagedStates& states() override { return states_; }

    void fail_emits(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    /// The payloads of the events with this name, in emission order.
    std::vector<std::string> payloads_of(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> payloads;
        for (const auto& [event, payload] : events_) {
            if (event == name) {
                payloads.push_back(payload);
            }
        }
        return payloads;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::optional<std::string> failure_;
    app::ManagedStates states_;
};

}  // namespace tsl::audio_devices
