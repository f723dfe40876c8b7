#pragma once
// The credential store of this platform: provider-secrets.json beside settings.json, each
// credential encrypted for the current user under the user's key (platform/data_protection),
// bound to its provider identifier, and kept as Base64 text. Reads the file afresh on every call
// and rewrites it atomically after every change; holds no copy of the content between calls.
// Each operation first moves what a key file's key still protects under the key of the desktop's
// Secret Service, where both exist (credential_key_move.h).
// Not thread-safe: the provider state calls it under its own mutex.
#include "common/error.h"
#include "platform/data_protection/user_key.h"
#include "provider/secret_store.h"

#include <filesystem>
#include <memory>

namespace tsl::provider {

class DpapiSecretStore final : public SecretStore {
public:
    /// The store for `settings_path`'s folder ("." when it has none), protecting under the key
    /// file `key_file`; without a key file location every operation that needs the key fails
    /// as unavailable.
    DpapiSecretStore(const std::filesystem::path& settings_path,
                     Result<std::filesystem::path> key_file);
    /// The store for `settings_path`'s folder, protecting under the user's key for this run
    /// (kept in the desktop's Secret Service or in its file).
    DpapiSecretStore(const std::filesystem::path& settings_path,
                     std::shared_ptr<platform::data_protection::UserKey> user_key);

    SecretResult<std::optional<SecretBytes>> get(
        std::string_view provider_id, std::chrono::milliseconds lock_wait = kFileLockWait) override;
    SecretResult<void> set(std::string_view provider_id, std::span<const std::uint8_t> credential,
                           std::chrono::milliseconds lock_wait = kFileLockWait) override;
    SecretResult<void> remove(std::string_view provider_id,
                              std::chrono::milliseconds lock_wait = kFileLockWait) override;
    void ask_for_key() override;

    const std::filesystem::path& secrets_path() const { return secrets_path_; }

private:
    std::filesystem::path secrets_path_;
    std::shared_ptr<platform::data_protection::UserKey> user_key_;
};

/// The secrets file for a settings path: its folder joined with "provider-secrets.json".
std::filesystem::path secrets_path_for(const std::filesystem::path& settings_path);

}  // namespace tsl::provider
