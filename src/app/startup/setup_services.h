#pragma once
// What the set-up step asks of the subsystems that come after the settings: the knowledge
// sources, the tray and the broker. Each is a small interface whose default
// does nothing (or the least the step needs); the subsystem that owns it registers its
// implementation as a managed state under this type (states().manage<SetupServices>(...)) before
// the set-up step runs. Every member is called during the set-up step, on its thread, except
// setup_tray, which runs on the event-loop thread.
#include "app/app_handle.h"
#include "broker/broker_launch_spec.h"
#include "broker/broker_start_thread.h"
#include "common/error.h"
#include "provider/provider_state.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::app {

/// What the broker is started with; its credential is wiped when the record goes.
using BrokerLaunchSpec = broker::BrokerLaunchSpec;

/// The knowledge step: init_kb_config on the managed knowledge-base states (none managed: nothing).
void load_kb_sources_at_startup(AppHandle& app, const Result<std::filesystem::path>& config_folder);

class SetupServices {
public:
    virtual ~SetupServices() = default;

    /// Reads the sources file in `config_folder`, admits the listed folders to KbWhitelist and
    /// stores sources and issues in KbConfigState; reports its own problems.
    virtual void init_kb_config(AppHandle& app,
                                const Result<std::filesystem::path>& config_folder) {
        load_kb_sources_at_startup(app, config_folder);
    }

    /// Creates the tray icon and its menu; reports its own problems.
    virtual void setup_tray(const AppHandlePtr& app) { (void)app; }

    /// Adds BrokerState (the executable path, its slot pending) to the managed states and starts
    /// the detached broker start thread with a copy of `app`, which starts the broker with what
    /// `spec_source` gives. Without it no BrokerState exists and `broker_url` answers at once.
    virtual void start_broker(const AppHandlePtr& app,
                              std::optional<std::filesystem::path> broker_executable,
                              broker::BrokerLaunchSpecSource spec_source) {
        (void)app;
        (void)broker_executable;
        (void)spec_source;
    }
};

}  // namespace tsl::app
