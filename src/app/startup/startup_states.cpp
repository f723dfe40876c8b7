/*
 * Registers one new shared instance of each state under its type, which is how later code such as
 * the set-up step finds it; only AppState takes start-up data, the playbook.
 */
#include "app/startup/startup_states.h"

#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/window_mode_state.h"
#include "kb/kb_states.h"
#include "provider/provider_state.h"

namespace tsl::app {

void manage_startup_states(ManagedStates& states, std::string playbook) {
    states.manage(std::make_shared<AppState>(std::move(playbook)));
    // The knowledge step looks up both this and KbConfigState and loads nothing if either is
    // absent.
    states.manage(std::make_shared<kb::KbWhitelist>());
    states.manage(std::make_shared<kb::KbOpenList>());
    states.manage(std::make_shared<kb::KbConfigState>());
    states.manage(std::make_shared<AudioSettingsState>());
    states.manage(std::make_shared<WindowModeState>());
    states.manage(std::make_shared<provider::ProviderState>());
}

}  // namespace tsl::app
