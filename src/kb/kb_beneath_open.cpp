/*
 * Opens paths below a folder descriptor and owns the descriptors that result. open_beneath first
 * has the kernel check the whole path in one openat2 call; where that call is lacking or the path
 * is too long, it walks the path with one openat per component. Both routes report failure as an
 * empty UniqueFd, with the reason in errno.
 */
#include "kb/kb_beneath_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tsl::kb {
namespace {

// Walks the components one by one, none of them a link: for kernels before 5.6, which lack
// openat2, and for paths longer than one open takes.
UniqueFd open_component_by_component(int folder_fd, std::string_view relative, int flags) {
    UniqueFd current;
    int at = folder_fd;
    while (true) {
        const auto slash = relative.find('/');
        const std::string part(relative.substr(0, slash));
        const bool last = slash == std::string_view::npos;
        // EXDEV is also what openat2 gives for leaving the folder, but here even "a/../b" is
        // refused.
        if (part == "..") {
            errno = EXDEV;
            return UniqueFd();
        }
        const int part_flags = last ? (flags | O_NOFOLLOW | O_CLOEXEC)
                                    : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        UniqueFd next(::openat(at, part.c_str(), part_flags));
        if (!next) {
            return UniqueFd();
        }
        if (last) {
            return next;
        }
        // Closes the previous folder, needed only until this open; current must own the new one
        // while `at` refers to it.
        current = std::move(next);
        at = current.get();
        relative.remove_prefix(slash + 1);
    }
}

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // A self-move would otherwise close the descriptor and keep its number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

UniqueFd open_beneath(int folder_fd, std::string_view relative, int flags) {
    // The kernel rejects an empty path, so "." stands for the folder itself.
    const std::string path = relative.empty() ? std::string(".") : std::string(relative);
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
        return UniqueFd(static_cast<int>(fd));
    }
    if (errno == ENOSYS || errno == ENAMETOOLONG) {
        return open_component_by_component(folder_fd, path, flags);
    }
    return UniqueFd();
}

}  // namespace tsl::kb
