#pragma once
// The user's data-protection key for this run and where it is kept. Where a Secret Service is on
// the session bus the key is an item of its default collection (a key file of an earlier run is
// moved into it: written, read back, then removed), and this object holds the fetched key in
// wiped memory for the run; where the service does not give a key (none on the bus, none that
// can hold the item, one that fails or does not answer), it is the 0600 key file of
// user_key_file.h, read on every call as before.
// One key for the life of the store: a new key is made only while the store holds nothing, in a
// service that answers and holds no item of ours (locked or not) while no key file exists, or in
// the key file; an item of ours is never stored over. A store
// whose entries no reachable key opens gets no key (KeyUnavailable), and the service is asked
// again on its own after the retry interval (and on a key call after it), for as long as the key
// stays out of reach and this object lives. Where the service gives a key and
// a key file holds another, both open what they protect until the store has moved its entries
// under the service's key (key_file_move, key_file_moved).
// The keyring's unlock prompt is raised only by a fetch that is allowed to (the start's, where the
// key is needed at once, and those the user's own requests ask for: ask_for_key), at most once
// for each such allowance; a retry of its own only asks whether the key can be read now, and
// comes sooner when the service tells of a change (a keyring unlocked elsewhere).
// Thread-safe. fetch() may wait for the service; the key calls never do. No thread of this
// object ends the process: whatever one throws is a failed fetch.
#include "common/error.h"
#include "common/file_lock.h"
#include "common/secret_bytes.h"
#include "platform/data_protection/secret_service.h"
#include "platform/data_protection/user_key_file.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tsl::platform::data_protection {

/// How long one call to the Secret Service may take: enough for the user to unlock a keyring.
inline constexpr std::chrono::milliseconds kSecretServiceLimit{20000};
/// How soon after the start of a failed fetch the next one starts (on its own, or on a key call).
inline constexpr std::chrono::milliseconds kFetchRetryInterval{30000};

/// Whether the credential store holds anything protected under the user's key (true also when
/// that cannot be told): then no new key is made where the one it used is only out of reach.
using StoreHoldsEntries = std::function<bool()>;

/// The keys of a move of the store's entries off the key file: what the file's key opens is to
/// be protected under the service's.
struct KeyFileMove {
    SecretBytes file_key;
    SecretBytes service_key;
};

/// Whether a fetch may raise the keyring's unlock prompt when the key is in a locked keyring.
enum class UnlockPrompt { Never, Allowed };

class UserKey {
public:
    /// A key kept in `key_file` only, as in a process without a Secret Service: a missing file
    /// means the key never was, so it is made when something is protected.
    explicit UserKey(Result<std::filesystem::path> key_file);
    /// A key kept in `service` when it gives one, else in `key_file`; none asks the service
    /// before fetch(), start_fetch() or the first key call.
    UserKey(Result<std::filesystem::path> key_file, std::shared_ptr<SecretService> service,
            StoreHoldsEntries holds_entries, std::chrono::milliseconds limit = kSecretServiceLimit,
            std::chrono::milliseconds retry_interval = kFetchRetryInterval);
    ~UserKey();
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;

    /// Finds where the key is kept and, in the service, fetches it, moving a key file into it or
    /// making the key there when it holds none and no key file exists. Waits for the service, so
    /// never on the event loop's thread; standard output says once per run where the key is. A
    /// fetch that leaves the key out of reach is followed by another after the retry interval,
    /// on a thread of its own. With `prompt` Allowed, a key in a locked keyring raises its unlock
    /// prompt, awaited at most the service's limit (the prompt itself stays up for the user).
    void fetch(UnlockPrompt prompt = UnlockPrompt::Never);

    /// fetch() on a thread of its own, returning at once (without a service, where nothing can
    /// wait, on this one); a thread that cannot be started is a failed fetch (a later key call
    /// tries again).
    void start_fetch(UnlockPrompt prompt = UnlockPrompt::Never);

    /// The user asked for something that needs the key (saving, removing or activating a
    /// credential): while the key is out of reach, a fetch that may raise the keyring's unlock
    /// prompt once starts now (after the running one, if one runs), whatever the retry interval.
    void ask_for_key();

    /// `listener` is called on the fetch's thread after each fetch that ends with a key that
    /// serves (not while the key stays out of reach), outside this object's lock; it replaces an
    /// earlier one and is dropped with this object. What it throws is ignored.
    void when_key_reached(std::function<void()> listener);

    /// Waits until a fetch has ended, at most `limit`; whether one has.
    bool wait_for_fetch(std::chrono::milliseconds limit);

    /// The key to protect with: the service's, else the key file's, made when the store holds
    /// nothing. Fails with KeyUnusable when the key file would lie inside `secrets_folder` (the
    /// key never travels with what it protects) or has no place, and with KeyUnavailable while
    /// no key can be used (KeyLocked while the service holds it in a locked keyring): then a fetch
    /// starts on a thread of its own, unless one runs or the last failed one started less than
    /// the retry interval ago; it never prompts. Never waits for the service, and waits up to
    /// `lock_wait` for the lock of a key file it makes (HeldElsewhere once it is over).
    Protected<SecretBytes> key_to_protect(const std::filesystem::path& secrets_folder,
                                          std::chrono::milliseconds lock_wait = kFileLockWait);

    /// The keys to unprotect with, in the order to try them (the service's, then a key file's
    /// whose entries have not been moved yet); failures as key_to_protect, but never made:
    /// KeyMissing when a process without a service has no key file.
    Protected<std::vector<SecretBytes>> keys_to_unprotect(
        const std::filesystem::path& secrets_folder);

    /// The keys of the move the store owes while the service gave a key and a key file holds
    /// another; none otherwise.
    std::optional<KeyFileMove> key_file_move();

    /// After the store protects nothing under `file_key` any more: removes the key file if it
    /// still holds that key, waiting up to `lock_wait` for its lock (a key file left by a lock
    /// held elsewhere is removed by a later move).
    void key_file_moved(const SecretBytes& file_key,
                        std::chrono::milliseconds lock_wait = kFileLockWait);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tsl::platform::data_protection
