#include "provider/dpapi_secret_store.h"

#include "common/base64.h"
#include "platform/data_protection/user_data_protection.h"
#include "provider/store_file.h"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace tsl::provider {
namespace {

using Kind = SecretStoreError::Kind;
namespace protection = platform::data_protection;

/// The failure of a key or cipher step as the store reports it; `refused` is the kind a refusal
/// (or a missing key when unprotecting) becomes.
SecretStoreError store_error(const protection::ProtectionFailure& failure, Kind refused) {
    switch (failure.kind) {
        case protection::ProtectionFailureKind::KeyUnusable:
            return {Kind::Unavailable, {}};
        case protection::ProtectionFailureKind::FileSystem:
            return {Kind::AccessFailed, failure.detail};
        case protection::ProtectionFailureKind::KeyMissing:
        case protection::ProtectionFailureKind::Refused:
            return {refused, {}};
    }
    return {refused, {}};
}

/// The path with symbolic links and "." and ".." resolved as far as it exists.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return path.lexically_normal();
    }
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto [in_folder, in_path] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    // A folder written with a trailing separator ends in one empty element.
    return in_folder == folder.end() ||
           (in_folder->empty() && std::next(in_folder) == folder.end());
}

}  // namespace

std::filesystem::path secrets_path_for(const std::filesystem::path& settings_path) {
    const auto folder = settings_path.parent_path();
    return (folder.empty() ? std::filesystem::path(".") : folder) / kProviderSecretsFileName;
}

DpapiSecretStore::DpapiSecretStore(const std::filesystem::path& settings_path,
                                   Result<std::filesystem::path> key_file)
    : secrets_path_(secrets_path_for(settings_path)), key_file_(std::move(key_file)) {}

SecretResult<std::filesystem::path> DpapiSecretStore::usable_key_file() const {
    if (!key_file_ || lies_inside(resolved(*key_file_), resolved(secrets_path_.parent_path()))) {
        return secret_store_failure(Kind::Unavailable);
    }
    return *key_file_;
}

SecretResult<std::optional<SecretBytes>> DpapiSecretStore::get(std::string_view provider_id) {
    if (auto valid = validate_provider_id(provider_id); !valid) {
        return tl::unexpected(std::move(valid).error());
    }
    auto file = load_store_file(secrets_path_);
    if (!file) {
        return tl::unexpected(std::move(file).error());
    }
    const auto entry = file->entries.find(std::string(provider_id));
    if (entry == file->entries.end()) {
        return std::nullopt;
    }
    const auto blob = decode_base64(entry->second);
    if (!blob) {
        return secret_store_failure(Kind::Unreadable);
    }
    auto key_file = usable_key_file();
    if (!key_file) {
        return tl::unexpected(std::move(key_file).error());
    }
    auto credential = protection::unprotect_for_user(*key_file, *blob, provider_id);
    if (!credential) {
        return tl::unexpected(store_error(credential.error(), Kind::UnprotectFailed));
    }
    return std::optional<SecretBytes>(std::move(*credential));
}

SecretResult<void> DpapiSecretStore::set(std::string_view provider_id,
                                         std::span<const std::uint8_t> credential) {
    if (auto valid = validate_provider_id(provider_id); !valid) {
        return valid;
    }
    if (credential.empty()) {
        return secret_store_failure(Kind::InvalidProvider);
    }
    auto file = load_store_file(secrets_path_);
    if (!file) {
        return tl::unexpected(std::move(file).error());
    }
    auto key_file = usable_key_file();
    if (!key_file) {
        return tl::unexpected(std::move(key_file).error());
    }
    auto blob = protection::protect_for_user(*key_file, credential, provider_id);
    if (!blob) {
        return tl::unexpected(store_error(blob.error(), Kind::ProtectFailed));
    }
    file->entries[std::string(provider_id)] = encode_base64(*blob);
    return save_store_file(secrets_path_, *file);
}

SecretResult<void> DpapiSecretStore::remove(std::string_view provider_id) {
    if (auto valid = validate_provider_id(provider_id); !valid) {
        return valid;
    }
    auto file = load_store_file(secrets_path_);
    if (!file) {
        return tl::unexpected(std::move(file).error());
    }
    if (file->entries.erase(std::string(provider_id)) == 0) {
        return {};
    }
    return save_store_file(secrets_path_, *file);
}

}  // namespace tsl::provider
