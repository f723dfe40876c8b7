#pragma once
// A command host whose provider state is installed over a temporary configuration folder (real
// settings.json and provider-secrets.json), with helpers to start its broker, set the capture
// state and read back what the switch left behind. Single-threaded set-up; the calls themselves
// go through the dispatcher.
#include "app/app_state.h"
#include "app/capture_status.h"
#include "app/command_test_host.h"
#include "app/settings/settings_file.h"
#include "app/startup/broker_setup.h"
#include "broker/broker_state.h"
#include "broker/fixture_broker.h"
#include "provider/provider_state.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tsl::test {

class ProviderHost {
public:
    ProviderHost() {
        providers().install(settings_path(), {}, app::save_provider_preferences,
                            std::filesystem::path(dir_.path()) / "data/secret-store.key");
    }
    ~ProviderHost() { app::stop_broker_on_exit(*host_.app()); }

    CommandReply call(std::string_view name, std::string_view args = "{}") {
        return host_.call(name, args);
    }
    CommandTestHost& host() { return host_; }
    app::AppState& app_state() { return host_.state<app::AppState>(); }
    provider::ProviderState& providers() { return host_.state<provider::ProviderState>(); }
    broker::BrokerState& brokers() { return *host_.app()->state<broker::BrokerState>(); }

    std::filesystem::path settings_path() const {
        return std::filesystem::path(dir_.path()) / "config/settings.json";
    }
    /// settings.json as it is on disk ("" when it does not exist).
    std::string settings_text() const {
        std::ifstream in(settings_path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string stored_provider() const {
        return app::load_settings(settings_path()).records.provider.selected_provider;
    }

    /// Starts the broker as set-up does (its own thread) and waits until it is in the slot.
    broker::BrokerInfo start_broker(const std::filesystem::path& executable,
                                    std::string provider = "mock") {
        // No health checks: the fixture brokers serve none.
        app::start_suggestion_broker(
            host_.app(), executable,
            [provider = std::move(provider)] {
                return app::BrokerLaunchSpec{provider, std::nullopt, std::nullopt};
            },
            {}, std::nullopt);
        return brokers().wait_info();
    }
    /// The process id of the broker in the slot, 0 when it holds none.
    int broker_pid() {
        const auto held = brokers().held_process();
        return held ? held->pid : 0;
    }

    /// Sets the published capture state without a publisher, and the session flag.
    void set_capture(app::CaptureState state, bool session_active) {
        *app::lock_capture_status(*app_state().capture_state) = app::CaptureStatus{state, {}};
        app_state().session_active->store(session_active);
    }

    /// The reply's JSON (a status); fails the test when the call failed.
    nlohmann::json status(std::string_view name, std::string_view args = "{}") {
        const auto reply = host_.call(name, args);
        EXPECT_TRUE(reply.ok) << name << ": " << reply.body;
        return reply.ok ? nlohmann::json::parse(reply.body) : nlohmann::json();
    }

private:
    TempDir dir_;
    CommandTestHost host_;
};

}  // namespace tsl::test
