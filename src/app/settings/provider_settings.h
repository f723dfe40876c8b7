#pragma once
// The provider state's part of start-up: installing the stored provider preferences with the
// credential store beside settings.json, and carrying out the queued credential deletions.
// Both take the provider state mutex; callers may hold the audio settings mutex around them
// (it comes first where the two nest).
#include "app/settings/settings_records.h"
#include "common/error.h"
#include "provider/provider_state.h"

#include <filesystem>
#include <memory>

namespace tsl::app {

inline constexpr std::string_view kProviderSecretsFileName = "provider-secrets.json";

/// Installs the settings path, the preferences and `store` in the provider state.
void install_provider_preferences(provider::ProviderState& state,
                                  const std::filesystem::path& settings_path,
                                  ProviderPreferences preferences,
                                  std::shared_ptr<provider::CredentialStore> store);

/// Deletes from the credential store each queued provider that is known and not the selected one,
/// then writes the remaining queue to settings.json, only when the queue changed. An empty queue
/// does nothing. Fails with "provider settings are not ready yet" without a settings path,
/// "provider credentials are not ready yet" without a store, or the store's or the save's text;
/// deletions that failed stay queued.
Status process_pending_credential_deletions(provider::ProviderState& state);

}  // namespace tsl::app
