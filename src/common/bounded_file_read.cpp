/*
 * Opens a file, checks its kind and size on the open descriptor, then reads it in blocks while
 * enforcing the bound again. Failures carry an error code for decisions and a text for display;
 * read_whole_file passes on only the text.
 */
#include "common/bounded_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tsl {
namespace {

constexpr std::uint64_t kBytesPerMiB = std::uint64_t{1} << 20;

FileReadFailure system_failure(int code) {
    // The generic category lets errno values compare equal to std::errc constants, which
    // is_missing relies on.
    const std::error_code error(code, std::generic_category());
    return FileReadFailure{error, error.message()};
}

FileReadFailure too_large(const std::filesystem::path& path, std::uint32_t max_mib) {
    return FileReadFailure{std::make_error_code(std::errc::file_too_large),
                           fmt::format("'{}' is larger than {} MiB", path.string(), max_mib)};
}

// Closes the descriptor on every return after the open. A copy would close it twice, so keep one
// per descriptor.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

tl::expected<std::string, FileReadFailure> read_file_bytes(const std::filesystem::path& path,
                                                           std::uint32_t max_mib) {
    // O_NONBLOCK keeps the open of a named pipe without a writer from hanging; O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return tl::unexpected(system_failure(errno));
    }
    const FdCloser closer{fd};
    struct stat found {};
    // Asks about the open descriptor, not the path, so the checks concern the same file that is
    // read even if the path is replaced.
    if (::fstat(fd, &found) != 0) {
        return tl::unexpected(system_failure(errno));
    }
    if (S_ISDIR(found.st_mode)) {
        return tl::unexpected(FileReadFailure{std::make_error_code(std::errc::is_a_directory),
                                              fmt::format("'{}' is a directory", path.string())});
    }
    if (!S_ISREG(found.st_mode)) {
        return tl::unexpected(
            FileReadFailure{std::make_error_code(std::errc::invalid_argument),
                            fmt::format("'{}' is not a regular file", path.string())});
    }
    // Multiplied in 64 bits: 4096 MiB gives 4294967296, which 32 bits could not hold.
    const std::uint64_t max_bytes = max_mib * kBytesPerMiB;
    if (static_cast<std::uint64_t>(found.st_size) > max_bytes) {
        return tl::unexpected(too_large(path, max_mib));
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(found.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; trying again loses nothing.
            if (errno == EINTR) {
                continue;
            }
            return tl::unexpected(system_failure(errno));
        }
        if (n == 0) {
            return text;
        }
        // The file may have grown since it was measured.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
            // Refused before appending, so the text never exceeds the bound.
            return tl::unexpected(too_large(path, max_mib));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint32_t max_mib) {
    auto bytes = read_file_bytes(path, max_mib);
    if (!bytes) {
        return fail(std::move(bytes).error().message);
    }
    return std::move(*bytes);
}

}  // namespace tsl
