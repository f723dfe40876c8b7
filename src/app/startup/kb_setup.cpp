/*
 * Passes the managed whitelist and config state, with the configuration folder, to init_kb_config;
 * SetupServices calls this unless an implementation overrides it.
 */
#include "app/startup/setup_services.h"

#include "kb/kb_config_commands.h"
#include "kb/kb_states.h"

namespace tsl::app {

void load_kb_sources_at_startup(AppHandle& app,
                                const Result<std::filesystem::path>& config_folder) {
    const auto whitelist = app.state<kb::KbWhitelist>();
    const auto config = app.state<kb::KbConfigState>();
    // With either state unmanaged the step ends silently, loading nothing.
    if (!whitelist || !config) {
        return;
    }
    kb::init_kb_config(config_folder, *whitelist, *config);
}

}  // namespace tsl::app
