#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tsl {
namespace {

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

Status write_all(int fd, std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_text(errno));
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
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

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    auto tmp = target;
    tmp += ".tmp";
    return tmp;
}

tl::expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                               std::string_view text) {
    using Step = AtomicWriteFailure::Step;
    const auto folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            return tl::unexpected(AtomicWriteFailure{Step::CreateFolder, folder, ec.message()});
        }
    }
    const auto tmp = temporary_path_for(target);
    // A temporary file left by an earlier crash (or a link planted there) is replaced, never
    // written through: the new one is created afresh, readable by this user only.
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return tl::unexpected(AtomicWriteFailure{Step::WriteTemporary, tmp, errno_text(errno)});
    }
    auto written = write_all(fd, text);
    if (written && ::fsync(fd) != 0) {
        written = fail(errno_text(errno));
    }
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return tl::unexpected(
            AtomicWriteFailure{Step::WriteTemporary, tmp, written.error().message()});
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(tmp.c_str());
        return tl::unexpected(AtomicWriteFailure{Step::Replace, target, errno_text(code)});
    }
    sync_folder(folder);
    return {};
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view text) {
    auto replaced = replace_file_atomically(target, text);
    if (replaced) {
        return {};
    }
    const AtomicWriteFailure& failure = replaced.error();
    switch (failure.step) {
        case AtomicWriteFailure::Step::CreateFolder:
            return fail(Error(fmt::format("writing '{}'", target.string()))
                            .caused_by(fmt::format("creating folder '{}'", failure.path.string()))
                            .caused_by(failure.reason));
        case AtomicWriteFailure::Step::WriteTemporary:
            return fail(Error(fmt::format("writing '{}'", failure.path.string()))
                            .caused_by(failure.reason));
        case AtomicWriteFailure::Step::Replace:
            return fail(Error(fmt::format("replacing '{}'", failure.path.string()))
                            .caused_by(failure.reason));
    }
    return fail(failure.reason);
}

tl::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return tl::unexpected(std::error_code(errno, std::generic_category()));
    }
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int code = errno;
            ::close(fd);
            return tl::unexpected(std::error_code(code, std::generic_category()));
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        return fail(bytes.error().message());
    }
    return std::move(*bytes);
}

}  // namespace tsl
