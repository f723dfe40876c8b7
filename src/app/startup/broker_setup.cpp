#include "app/startup/broker_setup.h"

#include "broker/broker_start_thread.h"
#include "broker/broker_watch.h"
#include "common/log.h"

namespace tsl::app {

void start_suggestion_broker(const AppHandlePtr& app,
                             std::optional<std::filesystem::path> broker_executable,
                             broker::BrokerLaunchSpecSource spec_source,
                             broker::BrokerStartOptions options,
                             std::optional<broker::LivenessCheck> liveness) {
    auto state = std::make_shared<broker::BrokerState>(broker_executable);
    app->states().manage<broker::BrokerState>(state);
    // Weak: a start that ends after the application is gone drops its broker, stopping it.
    std::weak_ptr<AppHandle> weak_app = app;
    // A broker that dies is replaced for the provider active at that moment, from the same
    // source as the first start.
    broker::BrokerWatchOptions watch_options;
    watch_options.start = options;
    watch_options.liveness = liveness;
    auto watched = broker::start_broker_watch(state, spec_source, std::move(watch_options));
    if (!watched) {
        log::error("[app] set-up: {}", watched.error().message());
    }
    auto started = broker::start_broker_thread(
        [weak_app]() -> std::shared_ptr<broker::BrokerState> {
            const auto alive = weak_app.lock();
            return alive ? alive->state<broker::BrokerState>() : nullptr;
        },
        std::move(broker_executable), std::move(spec_source), std::move(options));
    if (!started) {
        log::error("[app] set-up failed: {}", started.error().message());
        state->store(broker::BrokerStart{
            broker::BrokerInfo{broker::BrokerKind::Failed, std::nullopt, started.error().message()},
            std::nullopt});
    }
}

void stop_broker_on_exit(AppHandle& app) {
    if (const auto state = app.state<broker::BrokerState>()) {
        state->stop_on_exit();
    }
}

}  // namespace tsl::app
