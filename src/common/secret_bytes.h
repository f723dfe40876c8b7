#pragma once
// Buffers for secrets (credentials, keys): their bytes are overwritten with zeros
// (OPENSSL_cleanse) before the memory is released. Move-only, one owner at a time; a move hands
// over the allocation itself, so no copy stays behind. Thread-compatible.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tsl {

/// Overwrites every byte the string holds, up to its capacity, with zeros, then empties it.
void wipe_secret(std::string& text);

/// Overwrites the bytes with zeros.
void wipe_bytes(std::span<std::uint8_t> bytes);

class SecretBytes {
public:
    SecretBytes() = default;
    /// `size` zero bytes.
    explicit SecretBytes(std::size_t size);
    /// A copy of `bytes`.
    static SecretBytes copy_of(std::span<const std::uint8_t> bytes);
    static SecretBytes copy_of(std::string_view text);

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<std::uint8_t> span() { return {bytes_.get(), size_}; }
    std::span<const std::uint8_t> span() const { return {bytes_.get(), size_}; }
    /// The bytes as text (a view into this buffer).
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }

    /// Wipes and releases the bytes now; the buffer is empty afterwards.
    void wipe();

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace tsl
