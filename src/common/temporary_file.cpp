#include "common/temporary_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tsl {
namespace {

constexpr int kCreateAttempts = 8;

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

std::string random_hex() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

void sync_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

Result<TemporaryFile> TemporaryFile::create_beside(const std::filesystem::path& target) {
    int code = EEXIST;
    for (int attempt = 0; attempt < kCreateAttempts && code == EEXIST; ++attempt) {
        const std::string hex = random_hex();
        if (hex.empty()) {
            return fail("no random name for a temporary file");
        }
        auto path = target;
        path += "." + hex + ".tmp";
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return TemporaryFile(std::move(path), fd);
        }
        code = errno;
    }
    return fail(errno_text(code));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), owned_(other.owned_) {
    other.fd_ = -1;
    other.owned_ = false;
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (owned_) {
        ::unlink(path_.c_str());
    }
}

Status TemporaryFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_text(errno));
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Status TemporaryFile::finish() {
    const bool synced = ::fsync(fd_) == 0;
    const int sync_error = errno;
    const bool closed = ::close(fd_) == 0;
    const int close_error = errno;
    fd_ = -1;
    if (!synced) {
        return fail(errno_text(sync_error));
    }
    if (!closed) {
        return fail(errno_text(close_error));
    }
    return {};
}

Status TemporaryFile::rename_over(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return fail(errno_text(errno));
    }
    owned_ = false;
    sync_folder(target.parent_path());
    return {};
}

}  // namespace tsl
