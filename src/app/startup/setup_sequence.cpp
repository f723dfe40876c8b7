#include "app/startup/setup_sequence.h"

#include "app/settings/settings_records.h"
#include "app/settings/startup_settings.h"
#include "common/log.h"
#include "common/file_lock.h"
#include "kb/kb_sources_file.h"
#include "provider/provider_catalogue.h"
#include "provider/provider_state.h"
#include "provider/store_file.h"

#include <future>
#include <memory>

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

/// Whether the active provider's broker is started with a stored credential.
bool active_provider_takes_a_credential(AppHandle& app) {
    const auto provider_state = app.state<provider::ProviderState>();
    const provider::ProviderCatalogEntry* entry =
        provider_state ? provider::find_provider(provider_state->active_provider_id()) : nullptr;
    return entry != nullptr && entry->credential_required;
}

/// Writes of the files kept in the configuration folder that were stopped before their rename
/// (a kill, a power cut) left their temporary files behind, each an older copy of its file (of
/// the credential store, a credential since removed), which nothing else would remove until that
/// file is saved again. Each goes under its file's lock, so a save in progress in another
/// instance on the same folder keeps its own.
void remove_abandoned_temporaries_in(const std::filesystem::path& config_folder) {
    for (const std::string_view name :
         {kSettingsFileName, kb::kSourcesFileName, provider::kProviderSecretsFileName}) {
        remove_abandoned_temporaries(config_folder / name);
    }
}

/// Set when the last copy of the posted closure goes, whether it ran or was dropped.
class Finished {
public:
    explicit Finished(std::promise<void> done) : done_(std::move(done)) {}
    Finished(const Finished&) = delete;
    Finished& operator=(const Finished&) = delete;
    ~Finished() { done_.set_value(); }

private:
    std::promise<void> done_;
};

}  // namespace

void run_on_event_loop(AppHandle& app, const std::function<void()>& step) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
        auto signal = std::make_shared<Finished>(std::move(done));
        // A loop that has ended refuses the closure, which then goes at once.
        (void)app.post([&step, signal] { step(); });
    }
    finished.wait();
}

void run_setup_steps(const AppHandlePtr& app, const SetupFolders& folders, SetupServices& services,
                     const EventLoopStep& on_event_loop) {
    if (folders.config_folder) {
        remove_abandoned_temporaries_in(*folders.config_folder);
    }
    services.init_kb_config(*app, folders.config_folder);
    auto user_key = load_startup_settings(*app, folders.config_folder, folders.key_file,
                                          folders.secret_service);
    load_window_geometry_state(*app, folders.config_folder);
    const auto tray = [&] { services.setup_tray(app); };
    if (on_event_loop) {
        on_event_loop(tray);
    } else {
        tray();
    }

    std::optional<std::filesystem::path> broker_executable;
    if (folders.resource_folder) {
        broker_executable = *folders.resource_folder / kBrokerRelativePath;
    }
    // A broker for a provider that takes a credential starts with the stored one, so its start
    // waits for the key's fetch.
    std::weak_ptr<AppHandle> weak_app = app;
    services.start_broker(app, std::move(broker_executable), [weak_app, user_key] {
        const auto alive = weak_app.lock();
        if (!alive) {
            return BrokerLaunchSpec{std::string(provider::kMockProviderId), std::nullopt,
                                    std::nullopt};
        }
        if (user_key && active_provider_takes_a_credential(*alive)) {
            user_key->wait_for_fetch(platform::data_protection::kSecretServiceLimit);
        }
        return launch_spec_for_active_provider(*alive);
    });
}

}  // namespace tsl::app
