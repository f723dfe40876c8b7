#pragma once
// Protecting bytes for the current user and unprotecting them: AES-256-GCM under the user's key
// (user_key.h), bound to a context text given as additional authenticated data. A protected
// blob is the 12-byte nonce, the ciphertext and the 16-byte tag. Safe to call from any thread.
#include "common/secret_bytes.h"
#include "platform/data_protection/user_key.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace tsl::platform::data_protection {

inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

/// Encrypts `plaintext` under the user's key, making the key when there is none yet; the
/// protected bytes are kept in `secrets_folder`, where the key never is. Fails with the key's
/// failure, or Refused when the cipher fails. Never waits for the Secret Service; waits up to
/// `lock_wait` for the lock of a key file it makes.
Protected<std::vector<std::uint8_t>> protect_for_user(
    UserKey& key, const std::filesystem::path& secrets_folder,
    std::span<const std::uint8_t> plaintext, std::string_view context,
    std::chrono::milliseconds lock_wait = kFileLockWait);

/// Decrypts a blob made by protect_for_user with the same key and context, trying each key the
/// user's key gives. Fails with the key's failure (KeyMissing when there is no key file), or
/// Refused when the blob does not decrypt: another key, another context, or damaged bytes.
Protected<SecretBytes> unprotect_for_user(UserKey& key, const std::filesystem::path& secrets_folder,
                                          std::span<const std::uint8_t> blob,
                                          std::string_view context);

/// protect_for_user and unprotect_for_user under a key of the caller's (32 bytes, else Refused):
/// for moving what one key protects under another.
Protected<std::vector<std::uint8_t>> protect_with_key(const SecretBytes& key,
                                                      std::span<const std::uint8_t> plaintext,
                                                      std::string_view context);
Protected<SecretBytes> unprotect_with_key(const SecretBytes& key,
                                          std::span<const std::uint8_t> blob,
                                          std::string_view context);

}  // namespace tsl::platform::data_protection
