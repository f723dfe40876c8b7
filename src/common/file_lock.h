#pragma once
// The lock of a file the program keeps (settings.json, sources.json, provider-secrets.json, the
// key file), shared by every process of the user: an exclusive advisory lock (flock) of the file
// "<file>.lock" beside it, held from a save's load to its rename. Two instances on one
// configuration folder thus save one file one at a time, and the fixed-name temporary file of a
// save ("<file>.tmp") is only ever touched by the one save that holds the lock. The lock file is
// never removed: removing it would let a second process lock a new file while a first still held
// the old one.
// Each object locks through its own open file, so two objects exclude each other within one
// process too: a thread must never take the lock of a file it already holds (it would wait for
// itself). Thread-compatible: one owner per object.
#include "common/atomic_file.h"

#include <chrono>
#include <filesystem>
#include <string_view>

namespace tsl {

/// How long a save waits for another process's save of the same file: far more than a save
/// takes, so only a process stopped inside one makes it fail.
inline constexpr std::chrono::milliseconds kFileLockWait{10000};
/// How long a save made on the window's thread waits: a moment, so that a lock held by a stopped
/// process never freezes the window (the save fails instead).
inline constexpr std::chrono::milliseconds kWindowThreadLockWait{250};
/// The reason of a Lock failure whose wait ended with the lock still held elsewhere.
inline constexpr std::string_view kLockHeldElsewhere = "it is held by another process";
/// A wait for a lock that lasts this long says so on standard output, once: far longer than any
/// save holds it.
inline constexpr std::chrono::milliseconds kFileLockNoticeAfter{500};

/// What is left of a wait for several locks that ends at `deadline`: nothing once it has passed
/// (a lock is then tried once).
std::chrono::milliseconds lock_wait_left(std::chrono::steady_clock::time_point deadline);

class FileLock {
public:
    /// Creates the target's folder and its missing ancestors (mode 0700), opens or creates the
    /// lock file (mode 0600, never through a link) and waits up to `wait` for the lock; a wait
    /// past kFileLockNoticeAfter prints "[app] waiting up to {n} s for {lock file}, held by
    /// another process" once. Fails as CreateFolder with the folder, or as Lock with the lock file
    /// and the system's text ("it is held by another process" once the wait is over).
    static tl::expected<FileLock, AtomicWriteFailure> acquire(
        const std::filesystem::path& target, std::chrono::milliseconds wait = kFileLockWait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    /// Releases the lock.
    ~FileLock();

    /// The file this lock is of.
    const std::filesystem::path& target() const { return target_; }

private:
    FileLock(std::filesystem::path target, int fd) : target_(std::move(target)), fd_(fd) {}

    std::filesystem::path target_;
    int fd_ = -1;
};

/// "<target>.lock": the lock file of a file the program keeps.
std::filesystem::path lock_file_path(const std::filesystem::path& target);

/// Writes `text` over the locked file through its fixed-name temporary file
/// (replace_file_atomically with TemporaryName::Fixed), which the lock keeps from every other
/// writer.
tl::expected<void, AtomicWriteFailure> replace_locked_file(const FileLock& lock,
                                                           std::string_view text);

/// Removes what saves of `target` that were stopped before their rename left beside it: the
/// fixed-name temporary file and the uniquely named ones of earlier builds. Only when something
/// is there, and then under the file's lock: no save of the file is in progress in any process
/// then, so nothing a running save writes is touched. Never waits for the lock: when it cannot be
/// taken at once (another process holds it), nothing is removed and the lock's failure is the
/// answer. Failures to remove are ignored (a leftover stays for the next start).
tl::expected<void, AtomicWriteFailure> remove_abandoned_temporaries(
    const std::filesystem::path& target);

}  // namespace tsl
