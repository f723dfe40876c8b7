#include "provider/provider_state.h"

namespace tsl::provider {

Guarded<ProviderSettings>::Locked lock_provider_state(ProviderState& state) {
    return state.settings.lock_or_die("provider state mutex poisoned");
}

std::string active_provider_id(ProviderState& state) {
    return lock_provider_state(state)->selected_provider;
}

}  // namespace tsl::provider
