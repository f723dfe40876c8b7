/*
 * Owns a file descriptor and turns failed system calls into error codes. open_for_reading makes
 * the object, whose methods then ask the kernel about the descriptor rather than the path. A value
 * of -1 marks an object that owns nothing, which keeps a moved-from object from closing the file.
 */
#include "platform/files/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tsl::platform {
namespace {

// Call this straight after the failed call, before another one can change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace

OpenFile::~OpenFile() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    // Without this check, a self-move would close the descriptor and lose it.
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

std::filesystem::path OpenFile::descriptor_path() const {
    return std::filesystem::path("/proc/self/fd") / std::to_string(descriptor_);
}

tl::expected<bool, std::error_code> OpenFile::is_regular() const {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
        return tl::unexpected(last_error());
    }
    return S_ISREG(info.st_mode);
}

tl::expected<std::size_t, std::error_code> OpenFile::read(void* buffer, std::size_t size) {
    // Only an interruption by a signal repeats the read; a short count is returned as it is.
    for (;;) {
        const ssize_t got = ::read(descriptor_, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return tl::unexpected(last_error());
        }
    }
}

tl::expected<OpenFile, std::error_code> open_for_reading(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO put at the path from blocking the open; reads of regular files
    // ignore it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        return tl::unexpected(last_error());
    }
    return OpenFile(descriptor);
}

}  // namespace tsl::platform
