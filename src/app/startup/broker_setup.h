#pragma once
// The application's side of the suggestion broker: the set-up step's broker part (BrokerState
// with a pending slot, then the detached start thread) and the stop at the end of the event loop.
// Main thread.
#include "app/app_handle.h"
#include "app/desktop_integration/tray_control.h"
#include "app/startup/setup_services.h"
#include "broker/broker_start_thread.h"
#include "broker/broker_state.h"
#include "broker/broker_watch.h"

#include <filesystem>
#include <optional>

namespace tsl::app {

/// Adds BrokerState for `broker_executable` with a pending slot and starts the broker start
/// thread, which starts the broker with what `spec_source` gives. When the thread cannot be created
/// the failure is printed and the slot is filled with it, so `broker_url` answers instead of
/// waiting for ever. The broker's watch replaces one that dies or, with `liveness`, stops
/// answering its health check.
void start_suggestion_broker(
    const AppHandlePtr& app, std::optional<std::filesystem::path> broker_executable,
    broker::BrokerLaunchSpecSource spec_source, broker::BrokerStartOptions options = {},
    std::optional<broker::LivenessCheck> liveness = broker::LivenessCheck{});

/// The set-up services with the broker part in place (the other parts keep their defaults).
class BrokerSetupServices : public SetupServices {
public:
    void start_broker(const AppHandlePtr& app,
                      std::optional<std::filesystem::path> broker_executable,
                      broker::BrokerLaunchSpecSource spec_source) override {
        start_suggestion_broker(app, std::move(broker_executable), std::move(spec_source));
    }
    void setup_tray(const AppHandlePtr& app) override { app::setup_tray(app); }
};

/// When the event loop has ended: stops the broker this run started, if BrokerState is managed
/// and holds one ("[app] exiting - stopping the bundled broker"). Brokers given by the
/// environment or the developer's own are never stopped.
void stop_broker_on_exit(AppHandle& app);

}  // namespace tsl::app
