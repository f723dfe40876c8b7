/*
 * Gathers the folders, the key file path and the Secret Service from the platform, picks the
 * services to use and runs the set-up steps on the calling thread.
 */
#include "app/startup/setup_app.h"

#include "app/startup/broker_setup.h"
#include "app/startup/setup_sequence.h"
#include "platform/data_protection/system_secret_service.h"
#include "platform/data_protection/user_key_file.h"
#include "platform/paths/app_directories.h"

namespace tsl::app {

void setup_app(const AppHandlePtr& app) {
    BrokerSetupServices defaults;
    const auto registered = app->state<SetupServices>();
    // Blocks in the tray step until the event loop has run or dropped it, so the caller must be on
    // another thread than the loop's.
    run_setup_steps(app,
                    SetupFolders{platform::paths::app_config_directory(),
                                 platform::paths::app_resource_directory(),
                                 platform::data_protection::user_key_path(),
                                 platform::data_protection::system_secret_service()},
                    registered ? *registered : defaults,
                    [&app](const std::function<void()>& step) { run_on_event_loop(*app, step); });
}

}  // namespace tsl::app
