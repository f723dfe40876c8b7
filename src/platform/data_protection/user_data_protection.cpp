/*
 * Encrypts and decrypts bytes with AES-256-GCM through OpenSSL's EVP calls. The two functions that
 * take a key do the cipher work; the two that take a UserKey first get keys from it and pass its
 * failures on unchanged. Encrypting uses the one key that serves now, while decrypting tries the
 * keys in turn, so a blob made under the key file's key still opens while that file remains beside
 * the service's key. Nothing is kept here between calls.
 */
#include "platform/data_protection/user_data_protection.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace tsl::platform::data_protection {
namespace {

// Frees the context on every return path, which also clears the key material OpenSSL holds in it.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

tl::unexpected<ProtectionFailure> refused() {
    return tl::unexpected(ProtectionFailure{ProtectionFailureKind::Refused, {}});
}

// EVP lengths are int, so a larger size would change value in the casts below.
bool fits_int(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

Protected<std::vector<std::uint8_t>> protect_with_key(const SecretBytes& key,
                                                      std::span<const std::uint8_t> plaintext,
                                                      std::string_view context) {
    if (key.size() != kUserKeyBytes || !fits_int(plaintext.size()) || !fits_int(context.size())) {
        return refused();
    }
    // For 100 bytes of plaintext the blob has 128: nonce at 0, ciphertext at 12, tag at 112. GCM
    // does not pad, so ciphertext and plaintext have the same length.
    std::vector<std::uint8_t> blob(kNonceBytes + plaintext.size() + kTagBytes);
    std::uint8_t* nonce = blob.data();
    std::uint8_t* ciphertext = nonce + kNonceBytes;
    std::uint8_t* tag = ciphertext + plaintext.size();
    // Each blob needs a fresh nonce: two blobs under the same key and nonce would break GCM's
    // secrecy and its authentication.
    if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) {
        return refused();
    }
    const CipherContext context_owner(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* cipher = context_owner.get();
    int written = 0;
    int finished = 0;
    // The order matters: a null output marks the context as authenticated only, and it must go in
    // before the plaintext; the tag can be read only after the final call. The second update
    // overwrites `written`, so the sum counts ciphertext alone.
    if (cipher == nullptr ||
        EVP_EncryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(cipher, nullptr, &written, bytes_of(context),
                          static_cast<int>(context.size())) != 1 ||
        EVP_EncryptUpdate(cipher, ciphertext, &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(cipher, ciphertext + written, &finished) != 1 ||
        static_cast<std::size_t>(written + finished) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) != 1) {
        return refused();
    }
    return blob;
}

Protected<SecretBytes> unprotect_with_key(const SecretBytes& key,
                                          std::span<const std::uint8_t> blob,
                                          std::string_view context) {
    // The minimum size keeps the subtraction below from wrapping: 28 bytes give a length of 0,
    // while 27 would give a huge one.
    if (key.size() != kUserKeyBytes || blob.size() < kNonceBytes + kTagBytes ||
        !fits_int(blob.size()) || !fits_int(context.size())) {
        return refused();
    }
    const std::size_t length = blob.size() - kNonceBytes - kTagBytes;
    const std::uint8_t* nonce = blob.data();
    const std::uint8_t* ciphertext = nonce + kNonceBytes;
    // The tag control takes a writable buffer.
    std::uint8_t tag[kTagBytes];
    std::copy(ciphertext + length, ciphertext + length + kTagBytes, tag);
    SecretBytes plaintext(length);
    const CipherContext context_owner(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* cipher = context_owner.get();
    int written = 0;
    int finished = 0;
    // The tag must be set before the final call, which compares it. Until that call succeeds the
    // decrypted bytes are unverified, so they must not leave this function earlier.
    if (cipher == nullptr ||
        EVP_DecryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(cipher, nullptr, &written, bytes_of(context),
                          static_cast<int>(context.size())) != 1 ||
        EVP_DecryptUpdate(cipher, plaintext.data(), &written, ciphertext,
                          static_cast<int>(length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1 ||
        EVP_DecryptFinal_ex(cipher, plaintext.data() + written, &finished) != 1 ||
        static_cast<std::size_t>(written + finished) != length) {
        // Whatever was decrypted before the tag check failed is wiped with the buffer.
        return refused();
    }
    return plaintext;
}

Protected<std::vector<std::uint8_t>> protect_for_user(UserKey& user_key,
                                                      const std::filesystem::path& secrets_folder,
                                                      std::span<const std::uint8_t> plaintext,
                                                      std::string_view context,
                                                      std::chrono::milliseconds lock_wait) {
    auto key = user_key.key_to_protect(secrets_folder, lock_wait);
    if (!key) {
        return tl::unexpected(std::move(key).error());
    }
    return protect_with_key(*key, plaintext, context);
}

Protected<SecretBytes> unprotect_for_user(UserKey& user_key,
                                          const std::filesystem::path& secrets_folder,
                                          std::span<const std::uint8_t> blob,
                                          std::string_view context) {
    // Asks only for keys that exist: unlike the protecting path, this one makes no key file, since
    // a new key could not open an old blob.
    auto keys = user_key.keys_to_unprotect(secrets_folder);
    if (!keys) {
        return tl::unexpected(std::move(keys).error());
    }
    Protected<SecretBytes> plaintext = refused();
    // A wrong key shows as a failed tag check, so trying keys in turn cannot yield false
    // plaintext. With the service's key first and the key file's second, a blob under the latter
    // is refused once, then opens. If none fits, the last refusal is returned.
    for (const SecretBytes& key : *keys) {
        plaintext = unprotect_with_key(key, blob, context);
        if (plaintext) {
            break;
        }
    }
    return plaintext;
}

}  // namespace tsl::platform::data_protection
