#pragma once
// provider-secrets.json: the version and the per-provider Base64 texts of the protected
// credentials, read afresh and written whole and atomically. Pure apart from the file access;
// a writer holds the file's lock (lock_store_file, shared by every process) from its load to its
// save.
#include "common/file_lock.h"
#include "provider/secret_store.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace tsl::provider {

inline constexpr std::string_view kProviderSecretsFileName = "provider-secrets.json";
inline constexpr std::uint32_t kStoreFileVersion = 1;

struct StoreFile {
    std::uint32_t version = kStoreFileVersion;
    /// Provider identifier -> Base64 text of its protected credential, in byte order.
    std::map<std::string, std::string> entries;
    bool operator==(const StoreFile&) const = default;
};

/// The file's text: pretty JSON with two-space indentation, "version" then "entries", the
/// entries in identifier order, an empty "entries" as "{}", no line break after the last brace.
std::string store_file_text(const StoreFile& file);

/// Reads the text: an object with "version" and "entries" (other keys ignored), or an array of
/// the two values in that order. Unreadable for anything else or a version other than 1;
/// InvalidProvider for an entry key that breaks the identifier rule.
SecretResult<StoreFile> parse_store_file(std::string_view text);

/// Reads the file afresh; a missing file is an empty store of version 1 (nothing is written).
/// AccessFailed for other read failures.
SecretResult<StoreFile> load_store_file(const std::filesystem::path& path);

/// Creates the folder and takes the file's lock, waiting up to `wait` for another process's save.
/// HeldElsewhere when that process still holds it, AccessFailed for other failures; the detail
/// names the lock file and gives the system's text.
SecretResult<FileLock> lock_store_file(const std::filesystem::path& path,
                                       std::chrono::milliseconds wait = kFileLockWait);

/// Writes the text of the locked file to "<name>.tmp" (mode 0600) and moves it over the file.
/// AccessFailed when any step fails; the file is then unchanged.
SecretResult<void> save_store_file(const FileLock& lock, const StoreFile& file);

}  // namespace tsl::provider
