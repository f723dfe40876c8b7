/*
 * Checks the shape of proof keys and nonces and turns a pair of them into the proof text.
 * session_proof decodes the key without checks of its own, so a key has to pass read_proof_key
 * first.
 */
#include "session_proof.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace tsl::standin {
namespace {

// Expects a character is_hex128 accepts: '7' gives 7 and 'c' gives 2 + 10 = 12.
int hex_value(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

}  // namespace

bool is_hex128(std::string_view text) {
    if (text.size() != 32) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

Result<std::optional<std::string>> read_proof_key(std::string_view variable,
                                                  const std::optional<std::string>& value) {
    // A variable that is set but empty does not count as unset: it goes on to the length check and
    // fails.
    if (!value) {
        return std::optional<std::string>();
    }
    if (!is_hex128(*value)) {
        return fail(fmt::format("{} must be 32 lower-case hexadecimal digits", variable));
    }
    return std::optional<std::string>(*value);
}

std::string session_proof(std::string_view key, std::string_view nonce) {
    std::array<unsigned char, 16> key_bytes{};
    // Reads key[0] to key[31], so a shorter key would be read past its end. The pair "3f" becomes
    // 3 * 16 + 15 = 63.
    for (std::size_t i = 0; i < key_bytes.size(); ++i) {
        key_bytes[i] =
            static_cast<unsigned char>(hex_value(key[2 * i]) * 16 + hex_value(key[2 * i + 1]));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_size = 0;
    HMAC(EVP_sha256(), key_bytes.data(), static_cast<int>(key_bytes.size()),
         reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(), mac.data(), &mac_size);
    // Wipes the decoded key from the stack; a plain memset here could be optimised away.
    OPENSSL_cleanse(key_bytes.data(), key_bytes.size());
    std::string proof;
    proof.reserve(2 * mac_size);
    for (unsigned int i = 0; i < mac_size; ++i) {
        proof += fmt::format("{:02x}", mac[i]);
    }
    return proof;
}

}  // namespace tsl::standin
