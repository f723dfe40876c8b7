#include "app/startup/setup_sequence.h"

#include "app/settings/startup_settings.h"
#include "common/log.h"
#include "provider/provider_state.h"

namespace tsl::app {
namespace {

/// The active provider's launch record with its stored credential; without one that can be read,
/// the provider alone.
BrokerLaunchSpec launch_spec_for_active_provider(AppHandle& app) {
    const auto provider_state = app.state<provider::ProviderState>();
    if (!provider_state) {
        return BrokerLaunchSpec{std::string(provider::kMockProviderId), std::nullopt, std::nullopt};
    }
    auto spec =
        provider_state->broker_launch_spec(provider_state->active_provider_id(), std::nullopt);
    if (spec) {
        return std::move(*spec);
    }
    log::error("[app] provider credential unavailable: {}", render_joined(spec.error()));
    // Read again: the failed attempt may have run while the selection changed.
    return BrokerLaunchSpec{provider_state->active_provider_id(), std::nullopt, std::nullopt};
}

}  // namespace

void run_setup_steps(const AppHandlePtr& app, const SetupFolders& folders,
                     SetupServices& services) {
    services.init_kb_config(*app, folders.config_folder);
    load_startup_settings(*app, folders.config_folder, folders.key_file);
    load_window_geometry_state(*app, folders.config_folder);
    services.setup_tray(app);

    std::optional<std::filesystem::path> broker_executable;
    if (folders.resource_folder) {
        broker_executable = *folders.resource_folder / kBrokerRelativePath;
    }
    BrokerLaunchSpec spec = launch_spec_for_active_provider(*app);
    services.start_broker(app, std::move(broker_executable), std::move(spec));
}

}  // namespace tsl::app
