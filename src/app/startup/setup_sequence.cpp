#include "app/startup/setup_sequence.h"

#include "app/startup/broker_credential_follow.h"
#include "app/settings/settings_records.h"
#include "app/settings/startup_settings.h"
#include "common/log.h"
#include "common/file_lock.h"
#include "kb/kb_sources_file.h"
#include "provider/provider_state.h"
#include "provider/store_file.h"

#include <fmt/format.h>

#include <future>
#include <memory>

namespace tsl::app {
namespace {

/// Writes of the files kept in the configuration folder that were stopped before their rename
/// (a kill, a power cut) left their temporary files behind, each an older copy of its file (of
/// the credential store, a credential since removed), which nothing else would remove until that
/// file is saved again. Each goes under its file's lock, so a save in progress in another
/// instance on the same folder keeps its own; a lock held elsewhere is not waited for, and one
/// line names every such lock.
void remove_abandoned_temporaries_in(const std::filesystem::path& config_folder) {
    std::string held;
    for (const std::string_view name :
         {kSettingsFileName, kb::kSourcesFileName, provider::kProviderSecretsFileName}) {
        if (auto removed = remove_abandoned_temporaries(config_folder / name); !removed) {
            held += fmt::format("{}could not lock {}: {}", held.empty() ? "" : "; ",
                                removed.error().path.string(), removed.error().reason);
        }
    }
    if (!held.empty()) {
        log::info("[app] the leftovers of stopped saves stay until the next start ({})", held);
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
    // waits for the key's fetch; one started without it because the key came too late is
    // started again once it is here.
    auto follow = std::make_shared<BrokerCredentialFollow>();
    if (user_key) {
        follow_the_credential_key(app, *user_key, follow);
    }
    services.start_broker(app, std::move(broker_executable),
                          active_provider_launch_spec(app, user_key, follow));
}

}  // namespace tsl::app
