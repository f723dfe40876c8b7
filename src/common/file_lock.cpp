/*
 * Takes an exclusive flock on a file beside the target, and does the write and the cleanup that
 * depend on holding it. FileLock::acquire makes the folder, opens the lock file, checks its type
 * and then polls in lock_until; the FileLock it returns owns the descriptor, so the lock lasts as
 * long as that object. replace_locked_file takes a FileLock as proof that the caller holds the
 * lock, while remove_abandoned_temporaries takes its own and gives it up on return.
 */
#include "common/file_lock.h"

#include "common/log.h"
#include "common/private_folder.h"
#include "common/temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace tsl {
namespace {

// The pause between two tries for a lock held elsewhere: short at first, since a save takes
// milliseconds, and growing so that a long wait does not spin.
constexpr std::chrono::milliseconds kFirstRetryPause{1};
constexpr std::chrono::milliseconds kLongestRetryPause{20};

std::string lock_failure_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Waits for the exclusive lock on `fd` until `deadline`; 0, or the error (EWOULDBLOCK when the
// wait is over). A long wait says so once, naming the lock file.
int lock_until(int fd, std::chrono::steady_clock::time_point deadline,
               const std::filesystem::path& lock_file) {
    const auto notice_at = std::chrono::steady_clock::now() + kFileLockNoticeAfter;
    bool noticed = false;
    auto pause = kFirstRetryPause;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        // Copied at once, before the clock, log or sleep calls below can overwrite errno.
        const int code = errno;
        if (code == EINTR) {
            continue;
        }
        if (code != EWOULDBLOCK) {
            return code;
        }
        const auto now = std::chrono::steady_clock::now();
        // Checked after the try, so a wait of zero still makes one attempt.
        if (now >= deadline) {
            return EWOULDBLOCK;
        }
        if (!noticed && now >= notice_at) {
            noticed = true;
            // Rounded up: with 9.4 s left the notice says 10 s.
            log::info("[app] waiting up to {} s for {}, held by another process",
                      std::chrono::ceil<std::chrono::seconds>(deadline - now).count(),
                      lock_file.string());
        }
        // Cut to the time left, so a long pause does not overshoot the deadline, and one more try
        // follows the last sleep.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The pauses run 1, 2, 4, 8, 16 and then 20 ms.
        pause = std::min(pause * 2, kLongestRetryPause);
    }
}

}  // namespace

std::filesystem::path lock_file_path(const std::filesystem::path& target) {
    auto path = target;
    path += ".lock";
    return path;
}

std::chrono::milliseconds lock_wait_left(std::chrono::steady_clock::time_point deadline) {
    // The cast truncates, so 0.7 ms left counts as 0 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

tl::expected<FileLock, AtomicWriteFailure> FileLock::acquire(const std::filesystem::path& target,
                                                             std::chrono::milliseconds wait) {
    using Step = AtomicWriteFailure::Step;
    // Fixed before the folders are made, so the time that takes counts towards the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto folder = target.parent_path();
    if (!folder.empty()) {
        if (auto made = create_private_folders(folder); !made) {
            return tl::unexpected(
                AtomicWriteFailure{Step::CreateFolder, folder, made.error().message()});
        }
    }
    auto path = lock_file_path(target);
    // Without blocking: a pipe planted at the name is refused below instead of waited on.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return tl::unexpected(AtomicWriteFailure{Step::Lock, path, lock_failure_text(errno)});
    }
    // Owns fd from here on: each early return below closes it through the destructor.
    FileLock lock(target, fd);
    struct stat found {};
    if (::fstat(fd, &found) != 0) {
        return tl::unexpected(AtomicWriteFailure{Step::Lock, path, lock_failure_text(errno)});
    }
    if (!S_ISREG(found.st_mode)) {
        return tl::unexpected(AtomicWriteFailure{Step::Lock, path, "not a regular file"});
    }
    if (const int code = lock_until(fd, deadline, path); code != 0) {
        return tl::unexpected(AtomicWriteFailure{
            Step::Lock, path,
            code == EWOULDBLOCK ? std::string(kLockHeldElsewhere) : lock_failure_text(code)});
    }
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : target_(std::move(other.target_)), fd_(other.fd_) {
    // Without this the moved-from object would close the descriptor, and so drop the lock the new
    // object holds.
    other.fd_ = -1;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        // Closing the only descriptor of the open file releases its lock.
        ::close(fd_);
    }
}

tl::expected<void, AtomicWriteFailure> replace_locked_file(const FileLock& lock,
                                                           std::string_view text) {
    return replace_file_atomically(lock.target(), text, TemporaryName::Fixed);
}

tl::expected<void, AtomicWriteFailure> remove_abandoned_temporaries(
    const std::filesystem::path& target) {
    // Looked up before locking, since acquire would create the folder and the lock file even when
    // there is nothing to remove.
    if (!has_temporaries_beside(target)) {
        return {};
    }
    // Stays in scope to the end of the function, so both removals run under the lock.
    const auto lock = FileLock::acquire(target, std::chrono::milliseconds(0));
    if (!lock) {
        return tl::unexpected(lock.error());
    }
    ::unlink(fixed_temporary_path(target).c_str());
    remove_abandoned_unique_temporaries(target);
    return {};
}

}  // namespace tsl
