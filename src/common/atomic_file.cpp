#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tsl {
namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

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
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

Status write_file_atomically(const std::filesystem::path& target, std::string_view text) {
    const auto folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            return fail(Error(fmt::format("writing '{}'", target.string()))
                            .caused_by(fmt::format("creating folder '{}'", folder.string()))
                            .caused_by(ec.message()));
        }
    }
    const auto tmp = temporary_path_for(target);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(Error(fmt::format("writing '{}'", tmp.string())).caused_by(errno_text(errno)));
    }
    auto written = write_all(fd, text);
    if (written && ::fsync(fd) != 0) {
        written = fail(errno_text(errno));
    }
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return fail(Error(fmt::format("writing '{}'", tmp.string())).caused_by(written.error()));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(tmp.c_str());
        return fail(Error(fmt::format("replacing '{}'", target.string())).caused_by(errno_text(code)));
    }
    sync_folder(folder);
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(errno_text(errno));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return fail(errno_text(errno));
    }
    return buffer.str();
}

}  // namespace tsl
