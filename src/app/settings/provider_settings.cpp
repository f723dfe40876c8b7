/*
 * Fills the shared provider state at start-up and later works off its queue of credential
 * deletions. The queue step needs the settings path and the store that the install step puts
 * there, and both hold the provider state lock from start to end.
 */
#include "app/settings/provider_settings.h"

#include "app/settings/settings_file.h"
#include "app/settings/settings_validation.h"

namespace tsl::app {

void install_provider_preferences(provider::ProviderState& state,
                                  const std::filesystem::path& settings_path,
                                  ProviderPreferences preferences,
                                  std::shared_ptr<provider::CredentialStore> store) {
    auto locked = provider::lock_provider_state(state);
    locked->settings_path = settings_path;
    locked->selected_provider = std::move(preferences.selected_provider);
    locked->selected_models = std::move(preferences.selected_models);
    locked->pending_credential_deletions = std::move(preferences.pending_credential_deletions);
    locked->credential_store = std::move(store);
}

Status process_pending_credential_deletions(provider::ProviderState& state) {
    auto locked = provider::lock_provider_state(state);
    const std::vector<std::string>& queued = locked->pending_credential_deletions;
    if (queued.empty()) {
        return {};
    }
    if (!locked->settings_path) {
        return fail("provider settings are not ready yet");
    }
    if (!locked->credential_store) {
        return fail("provider credentials are not ready yet");
    }
    Status outcome;
    std::vector<std::string> remaining;
    for (const std::string& id : queued) {
        // The first failed removal stops further ones, and ids that may not be deleted stay queued
        // in their order. For a queue a, b, c where b fails, a is removed and b, c remain.
        const bool deletable = outcome && is_known_provider_id(id) && id != kMockProviderId &&
                               id != locked->selected_provider;
        if (!deletable) {
            remaining.push_back(id);
            continue;
        }
        if (auto removed = locked->credential_store->remove(id); !removed) {
            outcome = std::move(removed);
            remaining.push_back(id);
        }
    }
    if (remaining == queued) {
        return outcome;
    }
    // The settings file locks are taken inside the provider state lock, so a change callback must
    // not lock the provider state.
    auto saved = update_settings(*locked->settings_path, [&](SettingsRecords& records) {
        records.provider.pending_credential_deletions = remaining;
    });
    locked->pending_credential_deletions = std::move(remaining);
    // A removal failure is reported ahead of the save's own result.
    return outcome ? saved : outcome;
}

}  // namespace tsl::app
