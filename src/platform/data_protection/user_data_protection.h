#pragma once
// Protecting bytes for the current user and unprotecting them: AES-256-GCM under the user's key
// (user_key_file.h), bound to a context text given as additional authenticated data. A protected
// blob is the 12-byte nonce, the ciphertext and the 16-byte tag. Safe to call from any thread.
#include "common/secret_bytes.h"
#include "platform/data_protection/user_key_file.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace tsl::platform::data_protection {

inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

/// Encrypts `plaintext` under the key in `key_file`, making the key when there is none yet.
/// Fails with the key's failure, or Refused when the cipher fails.
Protected<std::vector<std::uint8_t>> protect_for_user(const std::filesystem::path& key_file,
                                                      std::span<const std::uint8_t> plaintext,
                                                      std::string_view context);

/// Decrypts a blob made by protect_for_user with the same key and context. Fails with the key's
/// failure (KeyMissing when there is no key file), or Refused when the blob does not decrypt:
/// another key, another context, or damaged bytes.
Protected<SecretBytes> unprotect_for_user(const std::filesystem::path& key_file,
                                          std::span<const std::uint8_t> blob,
                                          std::string_view context);

}  // namespace tsl::platform::data_protection
