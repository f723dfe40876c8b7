#pragma once
// A file held open for reading by its descriptor, so that what was checked through the descriptor
// is what a later step loads: /proc/self/fd/N names the very file that was opened, even when its
// path has since been replaced. Move-only; one thread at a time.
#include <cstddef>
#include <filesystem>
#include <system_error>

#include <tl/expected.hpp>

namespace tsl::platform {

class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool is_open() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }

    /// "/proc/self/fd/N": opening this path opens the same file again, whatever its name is now.
    std::filesystem::path descriptor_path() const;

    /// Whether the open file is a regular file (a directory or device is not).
    tl::expected<bool, std::error_code> is_regular() const;

    /// Reads up to `size` bytes; 0 at the end of the file. Retries when interrupted.
    tl::expected<std::size_t, std::error_code> read(void* buffer, std::size_t size);

private:
    int descriptor_ = -1;
};

/// Opens `path` for reading, following links, close-on-exec. Never blocks on a FIFO.
tl::expected<OpenFile, std::error_code> open_for_reading(const std::filesystem::path& path);

}  // namespace tsl::platform
