/*
 * Keeps one protected credential for each provider id in a file beside the settings. get(), set()
 * and remove() check the id, give a pending key move its chance and then load the file, whose
 * entries are base64 text of blobs protected with the user's key and the provider id. Changes are
 * loaded, edited and saved under the store's lock, while get() reads without holding it. A failed
 * move is only logged, so the call itself goes on.
 */
#include "provider/dpapi_secret_store.h"

#include "common/base64.h"
#include "platform/data_protection/user_data_protection.h"
#include "provider/credential_key_move.h"
#include "provider/store_file.h"

#include <chrono>

namespace tsl::provider {
namespace {

using Kind = SecretStoreError::Kind;
namespace protection = platform::data_protection;

/// The failure of a key or cipher step as the store reports it; `refused` is the kind a refusal
/// (or a missing key when unprotecting) becomes.
SecretStoreError store_error(const protection::ProtectionFailure& failure, Kind refused) {
    // `refused` lets the caller name the last two kinds: get() passes UnprotectFailed and set()
    // passes ProtectFailed. The other kinds mean the same in both directions.
    switch (failure.kind) {
        case protection::ProtectionFailureKind::KeyUnusable:
            return {Kind::KeyPlaceUnusable, failure.detail};
        case protection::ProtectionFailureKind::KeyUnavailable:
            return {Kind::KeyOutOfReach, {}};
        case protection::ProtectionFailureKind::KeyLocked:
            return {Kind::KeyringLocked, {}};
        case protection::ProtectionFailureKind::FileSystem:
            return {Kind::AccessFailed, failure.detail};
        case protection::ProtectionFailureKind::HeldElsewhere:
            return {Kind::HeldElsewhere, failure.detail};
        case protection::ProtectionFailureKind::KeyMissing:
        case protection::ProtectionFailureKind::Refused:
            return {refused, {}};
    }
    return {refused, {}};
}

}  // namespace

std::filesystem::path secrets_path_for(const std::filesystem::path& settings_path) {
    const auto folder = settings_path.parent_path();
    // A bare "settings.json" has an empty parent, so "." stands in. The secrets path thus has a
    // non-empty parent, which get() and set() pass on to the protection functions.
    return (folder.empty() ? std::filesystem::path(".") : folder) / kProviderSecretsFileName;
}

DpapiSecretStore::DpapiSecretStore(const std::filesystem::path& settings_path,
                                   Result<std::filesystem::path> key_file)
    : DpapiSecretStore(settings_path, std::make_shared<protection::UserKey>(std::move(key_file))) {}

// The key object is shared, so its owner can use the same one elsewhere; the other constructor
// makes one of its own and delegates here.
DpapiSecretStore::DpapiSecretStore(const std::filesystem::path& settings_path,
                                   std::shared_ptr<protection::UserKey> user_key)
    : secrets_path_(secrets_path_for(settings_path)), user_key_(std::move(user_key)) {}

SecretResult<std::optional<SecretBytes>> DpapiSecretStore::get(
    std::string_view provider_id, std::chrono::milliseconds lock_wait) {
    if (auto valid = validate_provider_id(provider_id); !valid) {
        return tl::unexpected(std::move(valid).error());
    }
    move_entries_off_the_key_file(secrets_path_, *user_key_, lock_wait);
    auto file = load_store_file(secrets_path_);
    if (!file) {
        return tl::unexpected(std::move(file).error());
    }
    const auto entry = file->entries.find(std::string(provider_id));
    // An id without an entry is a success with no value, which callers can tell from a store that
    // could not be read.
    if (entry == file->entries.end()) {
        return std::nullopt;
    }
    const auto blob = decode_base64(entry->second);
    if (!blob) {
        return secret_store_failure(Kind::Unreadable);
    }
    auto credential =
        protection::unprotect_for_user(*user_key_, secrets_path_.parent_path(), *blob, provider_id);
    if (!credential) {
        return tl::unexpected(store_error(credential.error(), Kind::UnprotectFailed));
    }
    return std::optional<SecretBytes>(std::move(*credential));
}

SecretResult<void> DpapiSecretStore::set(std::string_view provider_id,
                                         std::span<const std::uint8_t> credential,
                                         std::chrono::milliseconds lock_wait) {
    if (auto valid = validate_provider_id(provider_id); !valid) {
        return valid;
    }
    // Refused before any lock is taken or the file is read; an entry is dropped with remove().
    if (credential.empty()) {
        return secret_store_failure(Kind::InvalidProvider);
    }
    // One deadline covers the whole call: the move, the store's lock and the protection step draw
    // on the same lock_wait, each getting what the earlier ones left.
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    // This must come before the store's lock is taken below, because the move takes that same lock
    // itself.
    move_entries_off_the_key_file(secrets_path_, *user_key_, lock_wait);
    auto lock = lock_store_file(secrets_path_, lock_wait_left(deadline));
    if (!lock) {
        return tl::unexpected(std::move(lock).error());
    }
    // Loaded only once the lock is held. With an earlier copy, an entry that another process saved
    // in between would be lost when this one is written back.
    auto file = load_store_file(secrets_path_);
    if (!file) {
        return tl::unexpected(std::move(file).error());
    }
    auto blob = protection::protect_for_user(*user_key_, secrets_path_.parent_path(), credential,
                                             provider_id, lock_wait_left(deadline));
    // Returning here leaves the file untouched, so a credential stored earlier under this id
    // stays.
    if (!blob) {
        return tl::unexpected(store_error(blob.error(), Kind::ProtectFailed));
    }
    file->entries[std::string(provider_id)] = encode_base64(*blob);
    return save_store_file(*lock, *file);
}

void DpapiSecretStore::ask_for_key() {
    user_key_->ask_for_key();
}

SecretResult<void> DpapiSecretStore::remove(std::string_view provider_id,
                                            std::chrono::milliseconds lock_wait) {
    if (auto valid = validate_provider_id(provider_id); !valid) {
        return valid;
    }
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    move_entries_off_the_key_file(secrets_path_, *user_key_, lock_wait);
    // Nothing to remove needs no lock (and makes no folder for one).
    if (auto before = load_store_file(secrets_path_);
        !before || !before->entries.contains(std::string(provider_id))) {
        // Two cases end here: a file that cannot be loaded is a failure, a missing entry a
        // success.
        return before ? SecretResult<void>() : tl::unexpected(std::move(before).error());
    }
    auto lock = lock_store_file(secrets_path_, lock_wait_left(deadline));
    if (!lock) {
        return tl::unexpected(std::move(lock).error());
    }
    // The first look was taken without the lock, so the file is loaded again: another process may
    // have changed it since.
    auto file = load_store_file(secrets_path_);
    if (!file) {
        return tl::unexpected(std::move(file).error());
    }
    // Another process removed the entry in the meantime; the goal is met and nothing needs
    // writing.
    if (file->entries.erase(std::string(provider_id)) == 0) {
        return {};
    }
    return save_store_file(*lock, *file);
}

}  // namespace tsl::provider
