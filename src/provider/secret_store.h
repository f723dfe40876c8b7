#pragma once
// Where provider credentials are kept: the store interface, its errors with their fixed display
// texts, and the provider identifier rule. Implementations are called under the
// provider state mutex only; none of them logs a credential or puts one in an error.
#include "common/file_lock.h"
#include "common/secret_bytes.h"

#include <tl/expected.hpp>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tsl::provider {

struct SecretStoreError {
    enum class Kind {
        InvalidProvider,
        Unavailable,
        /// Unavailable for now: the key that opens the store waits for the desktop's keyring
        /// (locked, not answering, or not on the session bus yet), which is asked again later.
        KeyOutOfReach,
        /// Unavailable until the user unlocks it: the desktop's keyring holds the key and is
        /// locked.
        KeyringLocked,
        /// The key has no place that can be used: no keyring gives it and the key file cannot be
        /// used (not a key file, its folder unusable, or no data folder). Waiting does not help.
        KeyPlaceUnusable,
        /// Another process holds the store's lock (or the key file's) past the wait: nothing was
        /// changed; the same operation may succeed once that process's save ends.
        HeldElsewhere,
        AccessFailed,
        Unreadable,
        ProtectFailed,
        UnprotectFailed,
    };
    Kind kind = Kind::Unavailable;
    /// The system's error text of AccessFailed, or why the key's place cannot be used; kept for
    /// diagnosis (the log), never part of the display text and never shown.
    std::string detail;
    bool operator==(const SecretStoreError&) const = default;
};

/// The display text of the error's kind, for example "invalid provider identifier".
std::string_view display_text(SecretStoreError::Kind kind);
inline std::string_view display_text(const SecretStoreError& error) {
    return display_text(error.kind);
}

template <class T>
using SecretResult = tl::expected<T, SecretStoreError>;

inline tl::unexpected<SecretStoreError> secret_store_failure(SecretStoreError::Kind kind,
                                                             std::string detail = {}) {
    return tl::unexpected(SecretStoreError{kind, std::move(detail)});
}

inline constexpr std::size_t kMaxProviderIdChars = 64;

/// 1 to 64 characters, each a-z, 0-9 or "-".
bool is_valid_provider_id(std::string_view id);

/// Nothing for a valid identifier, else InvalidProvider.
SecretResult<void> validate_provider_id(std::string_view id);

class SecretStore {
public:
    virtual ~SecretStore() = default;
    /// The stored credential, none when there is none. Waits at most `lock_wait` for the locks
    /// other processes may hold over work the read owes first; past it that work is left to a
    /// later call and the read goes on without it.
    virtual SecretResult<std::optional<SecretBytes>> get(
        std::string_view provider_id, std::chrono::milliseconds lock_wait = kFileLockWait) = 0;
    /// Stores (replaces) the credential, which must not be empty. Waits at most `lock_wait` in
    /// all for the locks other processes may hold (HeldElsewhere once it is over).
    virtual SecretResult<void> set(std::string_view provider_id,
                                   std::span<const std::uint8_t> credential,
                                   std::chrono::milliseconds lock_wait = kFileLockWait) = 0;
    /// Removes the credential; removing an absent one succeeds without writing anything. Waits
    /// for the locks as set does.
    virtual SecretResult<void> remove(std::string_view provider_id,
                                      std::chrono::milliseconds lock_wait = kFileLockWait) = 0;
    /// The user asked for something that needs the store's key, which is out of reach: a store
    /// whose key waits for the desktop's keyring may ask it to unlock. Returns at once.
    virtual void ask_for_key() {}
};

}  // namespace tsl::provider
