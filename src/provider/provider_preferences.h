#pragma once
// The provider section of settings.json as the program holds it. A plain value,
// thread-compatible.
#include "provider/provider_catalogue.h"

#include <map>
#include <string>
#include <vector>

namespace tsl::provider {

/// The default is the offline mock, no chosen models and no queued deletion.
struct ProviderPreferences {
    std::string selected_provider{kMockProviderId};
    /// Model per provider identifier, ordered by key (byte order).
    std::map<std::string, std::string> selected_models;
    /// Providers whose stored credential is still to be deleted, in order.
    std::vector<std::string> pending_credential_deletions;
    bool operator==(const ProviderPreferences&) const = default;
};

}  // namespace tsl::provider
