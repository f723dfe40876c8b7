#pragma once
// The user's data-protection key for this run and where it is kept. Where a Secret Service is on
// the session bus the key is an item of its default collection (a key file of an earlier run is
// moved into it: written, read back, then removed), and this object holds the fetched key in
// wiped memory for the run; where there is none at all, it is the 0600 key file of
// user_key_file.h, read on every call as before. A service that is there but does not give the
// key leaves the key unavailable: no second key is made beside the first.
// Thread-safe. fetch() may wait for the service; the key calls never do.
#include "common/error.h"
#include "common/secret_bytes.h"
#include "platform/data_protection/secret_service.h"
#include "platform/data_protection/user_key_file.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace tsl::platform::data_protection {

/// How long one call to the Secret Service may take: enough for the user to unlock a keyring.
inline constexpr std::chrono::milliseconds kSecretServiceLimit{20000};
/// How soon after a failed fetch a key call may start the next one.
inline constexpr std::chrono::milliseconds kFetchRetryInterval{30000};

class UserKey {
public:
    /// A key kept in `key_file` only, as in a process without a Secret Service.
    explicit UserKey(Result<std::filesystem::path> key_file);
    /// A key kept in `service` when it is on the session bus, else in `key_file`; none asks the
    /// service before fetch() or the first key call.
    UserKey(Result<std::filesystem::path> key_file, std::shared_ptr<SecretService> service,
            std::chrono::milliseconds limit = kSecretServiceLimit,
            std::chrono::milliseconds retry_interval = kFetchRetryInterval);
    ~UserKey();
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;

    /// Finds where the key is kept and, in the service, fetches it, moving a key file into it or
    /// making the key there when it holds none. Waits for the service, so never on the event
    /// loop's thread; the first time the place is known, standard output says where it is.
    void fetch();

    /// The key to protect with, made in the key file when it is kept there and has none. Fails
    /// with KeyUnusable when the key file would lie inside `secrets_folder` (the key never
    /// travels with what it protects) or has no place, and with KeyUnavailable when the service
    /// has not given the key: then a fetch starts on a thread of its own, unless one runs or the
    /// last one failed less than the retry interval ago. Never waits for the service.
    Protected<SecretBytes> key_to_protect(const std::filesystem::path& secrets_folder);

    /// The key to unprotect with, as key_to_protect but never made: KeyMissing when the key
    /// file has none.
    Protected<SecretBytes> key_to_unprotect(const std::filesystem::path& secrets_folder);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tsl::platform::data_protection
