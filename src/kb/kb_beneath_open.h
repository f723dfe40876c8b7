#pragma once
// Opening a file or folder below an already opened folder so that no link, and no part swapped
// for a link after it was checked, can lead the open outside that folder. Thread-safe.
#include <string_view>

namespace tsl::kb {

/// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

/// Opens `relative` (components separated by "/", no leading "/") below `folder_fd` with
/// `flags` (O_CLOEXEC is added). No component may be a link. An empty `relative` opens the folder
/// itself. `relative` may be longer than one system call takes (PATH_MAX): it is then opened one
/// component at a time. Fails with errno set and an empty descriptor.
UniqueFd open_beneath(int folder_fd, std::string_view relative, int flags);

}  // namespace tsl::kb
