/*
 * Hashes a byte string with OpenSSL's SHA-256 and returns it as tagged text, two hex digits per
 * byte, so a byte of 10 becomes "0a".
 */
#include "benchmark/digest.h"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tsl::benchmark {

std::string sha256_tagged(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out = "sha256:";
    for (unsigned int i = 0; i < length; ++i) {
        out += fmt::format("{:02x}", digest[i]);
    }
    return out;
}

}  // namespace tsl::benchmark
