#pragma once
// The provider preferences in force and the credential store behind them. Created at start-up
// with the defaults below; the set-up step installs the settings path, the stored preferences and
// the store. Thread-safe through its one mutex; a poisoned mutex is fatal
// ("provider state mutex poisoned").
#include "common/error.h"
#include "common/guarded.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::provider {

inline constexpr std::string_view kDefaultProviderId = "mock";

/// Where provider credentials are kept. Implementations decide the protection; none of them logs
/// or returns a secret except through `read`.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    /// The stored credential, none when there is none.
    virtual Result<std::optional<std::string>> read(std::string_view provider_id) = 0;
    /// Stores (replaces) the credential and writes the store's file.
    virtual Status save(std::string_view provider_id, std::string_view credential) = 0;
    /// Removes the credential; removing an absent one succeeds.
    virtual Status remove(std::string_view provider_id) = 0;
    virtual bool contains(std::string_view provider_id) = 0;
};

struct ProviderSettings {
    std::string selected_provider{kDefaultProviderId};
    /// Chosen model per provider identifier.
    std::map<std::string, std::string> selected_models;
    /// Provider identifiers whose credentials are to be deleted once no session runs.
    std::vector<std::string> pending_credential_deletions;
    /// None until the set-up step found the configuration folder.
    std::optional<std::filesystem::path> settings_path;
    /// None until the set-up step built it.
    std::shared_ptr<CredentialStore> credential_store;
};

struct ProviderState {
    Guarded<ProviderSettings> settings;
};

/// Locks the provider state; a poisoned mutex ends the process.
Guarded<ProviderSettings>::Locked lock_provider_state(ProviderState& state);

/// A copy of the selected provider identifier, read under the provider mutex.
std::string active_provider_id(ProviderState& state);

}  // namespace tsl::provider
