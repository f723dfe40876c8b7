#include "platform/data_protection/user_key_file.h"

#include "common/file_lock.h"
#include "common/temporary_file.h"
#include "platform/paths/app_directories.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tsl::platform::data_protection {
namespace {

constexpr mode_t kKeyFileMode = 0600;
constexpr mode_t kKeyFolderMode = 0700;

ProtectionFailure failure(ProtectionFailureKind kind, std::string detail = {}) {
    return ProtectionFailure{kind, std::move(detail)};
}

ProtectionFailure system_failure(int code) {
    return failure(ProtectionFailureKind::FileSystem,
                   std::error_code(code, std::generic_category()).message());
}

bool is_usable_key(const struct stat& found) {
    return S_ISREG(found.st_mode) && (found.st_mode & 07777) == kKeyFileMode &&
           found.st_size == static_cast<off_t>(kUserKeyBytes);
}

/// Reads exactly the key's bytes from an open file.
Protected<SecretBytes> read_key_bytes(int fd) {
    SecretBytes key(kUserKeyBytes);
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return tl::unexpected(system_failure(errno));
        }
        if (n == 0) {
            // Shorter than its size said a moment ago: it changed under us.
            return tl::unexpected(failure(ProtectionFailureKind::KeyUnusable));
        }
        got += static_cast<std::size_t>(n);
    }
    return key;
}

Status write_all(int fd, const SecretBytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(std::error_code(errno, std::generic_category()).message());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

/// Creates the folder and its missing parents, each with mode 0700; an existing one is kept as it
/// is. Something other than a folder in the way makes the key unusable.
tl::expected<void, ProtectionFailure> make_key_folder(const std::filesystem::path& folder) {
    struct stat found {};
    if (::stat(folder.c_str(), &found) == 0) {
        if (!S_ISDIR(found.st_mode)) {
            return tl::unexpected(
                failure(ProtectionFailureKind::KeyUnusable, folder.string() + " is not a folder"));
        }
        return {};
    }
    if (errno != ENOENT) {
        return tl::unexpected(system_failure(errno));
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = make_key_folder(folder.parent_path()); !parent) {
            return parent;
        }
    }
    if (::mkdir(folder.c_str(), kKeyFolderMode) != 0 && errno != EEXIST) {
        return tl::unexpected(system_failure(errno));
    }
    return {};
}

std::string random_suffix() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return std::to_string(::getpid());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

enum class Linked { Made, AlreadyThere, Vanished };

constexpr int kCreateAttempts = 3;
constexpr std::string_view kFreshSuffix = ".new";
constexpr std::size_t kFreshHexDigits = 16;

/// Writes a fresh key to a private file beside `key_file` and links it into place; linking fails
/// when a key file exists, so a key is never replaced.
tl::expected<Linked, ProtectionFailure> create_key_file(const std::filesystem::path& key_file) {
    SecretBytes key(kUserKeyBytes);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        return tl::unexpected(failure(ProtectionFailureKind::Refused));
    }
    std::filesystem::path fresh = key_file;
    fresh += ".";
    fresh += random_suffix();
    fresh += ".new";
    const int fd =
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kKeyFileMode);
    if (fd < 0) {
        return tl::unexpected(system_failure(errno));
    }
    Status written;
    if (::fchmod(fd, kKeyFileMode) != 0) {
        written = fail(std::error_code(errno, std::generic_category()).message());
    }
    if (written) {
        written = write_all(fd, key);
    }
    if (written && ::fsync(fd) != 0) {
        written = fail(std::error_code(errno, std::generic_category()).message());
    }
    ::close(fd);
    if (!written) {
        ::unlink(fresh.c_str());
        return tl::unexpected(
            failure(ProtectionFailureKind::FileSystem, written.error().message()));
    }
    const int linked = ::link(fresh.c_str(), key_file.c_str());
    const int link_error = errno;
    ::unlink(fresh.c_str());
    if (linked != 0) {
        if (link_error == EEXIST) {
            return Linked::AlreadyThere;
        }
        if (link_error == ENOENT) {
            // Gone from under us (the lock keeps our own program's starts from it); making a new
            // one is as good.
            return Linked::Vanished;
        }
        return tl::unexpected(system_failure(link_error));
    }
    sync_folder(key_file.parent_path());
    return Linked::Made;
}

}  // namespace

Result<std::filesystem::path> user_key_path() {
    auto folder = paths::app_data_directory();
    if (!folder) {
        return tl::unexpected(std::move(folder).error());
    }
    return *folder / kUserKeyFileName;
}

Protected<SecretBytes> read_user_key(const std::filesystem::path& key_file) {
    const int fd = ::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) {
            return tl::unexpected(failure(ProtectionFailureKind::KeyMissing));
        }
        // A symbolic link (ELOOP) or a folder on the way that is a file (ENOTDIR).
        if (code == ELOOP || code == ENOTDIR) {
            return tl::unexpected(
                failure(ProtectionFailureKind::KeyUnusable,
                        key_file.string() + " is a symbolic link, or a file is on its way"));
        }
        return tl::unexpected(system_failure(code));
    }
    struct stat found {};
    Protected<SecretBytes> key = tl::unexpected(
        failure(ProtectionFailureKind::KeyUnusable,
                key_file.string() + " is not a regular file of 32 bytes with mode 0600"));
    if (::fstat(fd, &found) != 0) {
        key = tl::unexpected(system_failure(errno));
    } else if (is_usable_key(found)) {
        key = read_key_bytes(fd);
    }
    ::close(fd);
    return key;
}

Protected<SecretBytes> read_or_create_user_key(const std::filesystem::path& key_file,
                                               std::chrono::milliseconds lock_wait) {
    auto key = read_user_key(key_file);
    if (key || key.error().kind != ProtectionFailureKind::KeyMissing) {
        return key;
    }
    if (auto folder = make_key_folder(key_file.parent_path()); !folder) {
        return tl::unexpected(std::move(folder).error());
    }
    // Under the key file's lock no other process removes the file or clears away its fresh one.
    auto lock = FileLock::acquire(key_file, lock_wait);
    if (!lock) {
        const AtomicWriteFailure& held = lock.error();
        if (held.step == AtomicWriteFailure::Step::Lock && held.reason == kLockHeldElsewhere) {
            return tl::unexpected(failure(ProtectionFailureKind::HeldElsewhere,
                                          held.path.string() + ": " + held.reason));
        }
        return tl::unexpected(failure(ProtectionFailureKind::FileSystem, held.reason));
    }
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        auto created = create_key_file(key_file);
        if (!created) {
            return tl::unexpected(std::move(created).error());
        }
        if (*created != Linked::Vanished) {
            break;
        }
    }
    return read_user_key(key_file);
}

Status remove_user_key(const std::filesystem::path& key_file, const SecretBytes& moved_key,
                       std::chrono::milliseconds lock_wait) {
    auto lock = FileLock::acquire(key_file, lock_wait);
    if (!lock) {
        return fail(lock.error().path.string() + ": " + lock.error().reason);
    }
    const auto held = read_user_key(key_file);
    if (!held || held->size() != moved_key.size() ||
        CRYPTO_memcmp(held->data(), moved_key.data(), moved_key.size()) != 0) {
        return {};
    }
    if (::unlink(key_file.c_str()) != 0) {
        return fail(std::error_code(errno, std::generic_category()).message());
    }
    sync_folder(key_file.parent_path());
    return {};
}

void remove_abandoned_key_files(const std::filesystem::path& key_file) {
    std::error_code code;
    if (!std::filesystem::is_directory(key_file.parent_path(), code)) {
        return;  // no folder, so nothing was left in it; none is made for the lock
    }
    // A creation in progress in another process holds the lock, so its fresh file is not taken
    // for a leftover; a lock held elsewhere is not waited for (the leftovers stay for the next
    // start).
    const auto lock = FileLock::acquire(key_file, std::chrono::milliseconds(0));
    if (!lock) {
        return;
    }
    const std::string key_name = key_file.filename().string();
    std::filesystem::directory_iterator listing(key_file.parent_path(), code);
    for (; !code && listing != std::filesystem::directory_iterator(); listing.increment(code)) {
        const std::filesystem::path& entry = listing->path();
        if (is_unique_sibling_name(entry.filename().string(), key_name, kFreshHexDigits,
                                   kFreshSuffix)) {
            ::unlink(entry.c_str());
        }
    }
}

}  // namespace tsl::platform::data_protection
