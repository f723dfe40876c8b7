#pragma once
// Moving the credential store off a second key: where the desktop's Secret Service gives the
// user's key and a key file of an earlier run holds another, every entry that only the file's
// key opens is protected again under the service's key and the file is written atomically;
// only then does the key file go. A move cut short at any point loses nothing: until the
// rewritten file is in place the old one and the key file stand, and a key file left beside a
// moved store opens nothing that the service's key does not. Called under the provider state
// mutex, like every other access to the file.
#include "common/file_lock.h"
#include "platform/data_protection/user_key.h"

#include <chrono>

#include <filesystem>

namespace tsl::provider {

/// Carries out the move the user's key owes, if any. An entry that neither key opens is left as
/// it is; when the file cannot be read or written, or an entry cannot be protected again, both
/// keys stay (the failure is printed) and the next call tries again. Waits up to `lock_wait` in
/// all for the locks another process may hold (the store's, then the key file's); a lock still
/// held then leaves the move, or the key file's removal, to a later call.
void move_entries_off_the_key_file(const std::filesystem::path& secrets_path,
                                   platform::data_protection::UserKey& user_key,
                                   std::chrono::milliseconds lock_wait = kFileLockWait);

/// Whether the store at `secrets_path` holds an entry; true also when the file cannot be read,
/// since its entries may then be protected under a key that is only out of reach.
bool store_holds_entries(const std::filesystem::path& secrets_path);

}  // namespace tsl::provider
