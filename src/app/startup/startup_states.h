#pragma once
// Creates the managed states of a run with their initial content, in start-up order: AppState,
// KbWhitelist, KbOpenList, KbConfigState, AudioSettingsState, WindowModeState, ProviderState.
// Call once per application, before the first command is handled.
#include "app/managed_states.h"

#include <string>

namespace tsl::app {

void manage_startup_states(ManagedStates& states, std::string playbook);

}  // namespace tsl::app
