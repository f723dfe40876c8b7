#pragma once
// The credential store of this platform: provider-secrets.json beside settings.json, each
// credential encrypted for the current user under the user's key (platform/data_protection),
// bound to its provider identifier, and kept as Base64 text. Reads the file afresh on every call
// and rewrites it atomically after every change; holds no copy of the content between calls.
// Not thread-safe: the provider state calls it under its own mutex.
#include "common/error.h"
#include "provider/secret_store.h"

#include <filesystem>

namespace tsl::provider {

class DpapiSecretStore final : public SecretStore {
public:
    /// The store for `settings_path`'s folder ("." when it has none), protecting under the key
    /// file `key_file`; without a key file location every operation that needs the key fails
    /// as unavailable.
    DpapiSecretStore(const std::filesystem::path& settings_path,
                     Result<std::filesystem::path> key_file);

    SecretResult<std::optional<SecretBytes>> get(std::string_view provider_id) override;
    SecretResult<void> set(std::string_view provider_id,
                           std::span<const std::uint8_t> credential) override;
    SecretResult<void> remove(std::string_view provider_id) override;

    const std::filesystem::path& secrets_path() const { return secrets_path_; }

private:
    /// The key file, or Unavailable when there is none or it lies inside the secrets file's
    /// folder (the key must never travel with the file it protects).
    SecretResult<std::filesystem::path> usable_key_file() const;

    std::filesystem::path secrets_path_;
    Result<std::filesystem::path> key_file_;
};

/// The secrets file for a settings path: its folder joined with "provider-secrets.json".
std::filesystem::path secrets_path_for(const std::filesystem::path& settings_path);

}  // namespace tsl::provider
