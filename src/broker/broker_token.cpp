/*
 * Draws 16 bytes from OpenSSL's random generator and returns them as hexadecimal text, or an
 * error.
 */
#include "broker/broker_token.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

namespace tsl::broker {

Result<std::string> make_broker_token() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return fail(fmt::format("no random bytes for the broker's token (OpenSSL error {})",
                                ERR_get_error()));
    }
    std::string token;
    token.reserve(2 * bytes.size());
    for (const unsigned char byte : bytes) {
        // The zero padding keeps two digits a byte: 10 gives "0a", not "a".
        token += fmt::format("{:02x}", byte);
    }
    // A plain fill could be optimised away.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return token;
}

}  // namespace tsl::broker
