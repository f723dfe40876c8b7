#pragma once
// The current user's data-protection key: 32 random bytes in a file of the user's data folder
// (folder 0700, file 0600), made the first time something is protected and never compiled in.
// Safe to call from any thread; the file is created exclusively and under its lock
// (common/file_lock.h, "secret-store.key.lock"), so two creators, in any processes, agree on one
// key, and no process removes a key another has just made.
#include "common/error.h"
#include "common/file_lock.h"
#include "common/secret_bytes.h"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tsl::platform::data_protection {

inline constexpr std::string_view kUserKeyFileName = "secret-store.key";
inline constexpr std::size_t kUserKeyBytes = 32;

/// Why a key or a protection operation was not available.
enum class ProtectionFailureKind {
    /// The key file is not a regular file, has another size or mode than 32 bytes and 0600, or
    /// its folder is not a folder; or there is no data folder at all.
    KeyUnusable,
    /// There is no key file yet (nothing was ever protected under this user's key).
    KeyMissing,
    /// The desktop's Secret Service is there but has not given the key: no answer in time, or a
    /// failure.
    KeyUnavailable,
    /// The desktop's Secret Service holds the key in a keyring that is locked (its unlock prompt
    /// declined or not answered yet).
    KeyLocked,
    /// The file system failed; the detail is the system's error text.
    FileSystem,
    /// Another process held the key file's lock past the wait; the detail names the lock.
    HeldElsewhere,
    /// The cipher refused: a blob that does not decrypt under this key, or a failed encryption.
    Refused,
};

struct ProtectionFailure {
    ProtectionFailureKind kind = ProtectionFailureKind::Refused;
    /// The system's error text where there is one; never any secret.
    std::string detail;
};

template <class T>
using Protected = tl::expected<T, ProtectionFailure>;

/// The key file of this process's environment: the application's data folder (see
/// platform/paths) joined with "secret-store.key"; fails without a data folder.
Result<std::filesystem::path> user_key_path();

/// Reads the key from `key_file`. A missing file is KeyMissing.
Protected<SecretBytes> read_user_key(const std::filesystem::path& key_file);

/// Reads the key, or makes it when there is none: its folder is created (mode 0700) with any
/// missing parent, 32 random bytes are written to a fresh file (mode 0600) that is then linked
/// into place exclusively; when another creator won, its key is read instead. Waits up to
/// `lock_wait` for the key file's lock (HeldElsewhere once it is over).
Protected<SecretBytes> read_or_create_user_key(const std::filesystem::path& key_file,
                                               std::chrono::milliseconds lock_wait = kFileLockWait);

/// Removes the key file, once its key `moved_key` is kept elsewhere, and syncs its folder so that
/// the removal lasts; under the file's lock, and only while the file still holds that key (a key
/// made since by another process stays), waiting up to `lock_wait` for it. Fails with the
/// system's error text, or the lock file and "it is held by another process".
Status remove_user_key(const std::filesystem::path& key_file, const SecretBytes& moved_key,
                       std::chrono::milliseconds lock_wait = kFileLockWait);

/// Removes what an interrupted key creation left beside `key_file`: the never-used fresh files
/// "<key file>.<16 hex digits>.new". Nothing else is touched; failures are ignored (a leftover
/// stays for the next start). Under the file's lock, so another process's creation in progress
/// is not touched; a missing folder is not made. Called at start-up.
void remove_abandoned_key_files(const std::filesystem::path& key_file);

}  // namespace tsl::platform::data_protection
