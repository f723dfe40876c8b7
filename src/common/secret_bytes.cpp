/*
 * Holds secret bytes in a buffer of their own and overwrites them with OPENSSL_cleanse, which,
 * unlike a plain memset, is not optimised away when the memory is about to be released.
 */
#include "common/secret_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace tsl {

void wipe_secret(std::string& text) {
    // Growing to the full capacity does not reallocate, and brings leftovers of an earlier, longer
    // text within reach of the wipe.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

void wipe_bytes(std::span<std::uint8_t> bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

SecretBytes::SecretBytes(std::size_t size)
    : bytes_(size == 0 ? nullptr : new std::uint8_t[size]()), size_(size) {}

SecretBytes SecretBytes::copy_of(std::span<const std::uint8_t> bytes) {
    SecretBytes copy(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.data());
    return copy;
}

SecretBytes SecretBytes::copy_of(std::string_view text) {
    return copy_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // The old buffer must be overwritten before the assignment below frees it.
        wipe();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecretBytes::wipe() {
    if (bytes_) {
        OPENSSL_cleanse(bytes_.get(), size_);
    }
    bytes_.reset();
    size_ = 0;
}

}  // namespace tsl
