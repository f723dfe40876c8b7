/*
 * Creates a folder chain below a set folder and writes files into it through an open directory
 * descriptor. Creation walks down one path component at a time, with each open folder serving as
 * the base for the next. Writing goes through a temporary name that is renamed once the content is
 * flushed, so the final name does not show a half-written file.
 */
#include "benchmark/export_folder.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tsl::benchmark {
namespace {

// O_NOFOLLOW rejects a link only in the last component of a path, which is why folders below the
// set are opened one by one.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error system_error(int code) {
    return Error(std::strerror(code));
}

}  // namespace

Result<ExportFolder> ExportFolder::create(const std::filesystem::path& set_folder,
                                          const std::filesystem::path& folder) {
    const auto failed = [&](int code) {
        return fail(system_error(code).context(
            fmt::format("creating benchmark export folder '{}'", folder.string())));
    };
    int fd = ::open(set_folder.c_str(), kFolderFlags);
    if (fd < 0) {
        return failed(errno);
    }
    // From here the object owns the descriptor, so the early returns in the loop close it.
    ExportFolder opened(folder, fd);
    for (const auto& part : folder.lexically_relative(set_folder)) {
        // When both paths are the same folder the relative path is ".", and the set folder itself
        // stays open.
        if (part == "." || part.empty()) {
            continue;
        }
        // An existing entry is accepted here; the open that follows fails if it is a link or not a
        // folder.
        if (::mkdirat(opened.fd_, part.c_str(), 0700) != 0 && errno != EEXIST) {
            return failed(errno);
        }
        const int next = ::openat(opened.fd_, part.c_str(), kFolderFlags);
        if (next < 0) {
            return failed(errno);
        }
        ::close(std::exchange(opened.fd_, next));
    }
    return opened;
}

ExportFolder::~ExportFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Status ExportFolder::write_file(const std::string& name, const std::function<Status(int fd)>& write,
                                const StepTexts& texts) {
    const auto failed = [](int code, const std::string& step) -> Status {
        Error error = system_error(code);
        return fail(step.empty() ? std::move(error) : std::move(error).context(step));
    };
    const std::string temporary = name + ".tmp";
    // O_EXCL makes a leftover temporary file an error; that return leaves the leftover in place.
    const int fd = ::openat(fd_, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failed(errno, texts.creating);
    }
    Status written = write(fd);
    if (written && ::fsync(fd) != 0) {
        written = failed(errno, texts.finalizing);
    }
    // The descriptor is closed on every path, but a close error is reported only if nothing failed
    // earlier.
    if (::close(fd) != 0 && written) {
        written = failed(errno, texts.finalizing);
    }
    // Both names are relative to the open folder, so the rename stays inside it even if its path
    // now leads elsewhere.
    if (written && ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
        written = failed(errno, texts.finalizing);
    }
    if (!written) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        return written;
    }
    ::fsync(fd_);
    return {};
}

}  // namespace tsl::benchmark
