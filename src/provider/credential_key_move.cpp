/*
 * Protects store entries again under the service's key and then lets go of the key file. The store
 * is locked, loaded, changed in memory and saved as a whole, and key_file_moved() comes last, so
 * each early return after a failure leaves the key file in place. A repeated run skips entries
 * that the service's key already opens.
 */
#include "provider/credential_key_move.h"

#include "common/base64.h"
#include "common/log.h"
#include "platform/data_protection/user_data_protection.h"
#include "provider/store_file.h"

namespace tsl::provider {

namespace protection = platform::data_protection;

void move_entries_off_the_key_file(const std::filesystem::path& secrets_path,
                                   protection::UserKey& user_key,
                                   std::chrono::milliseconds lock_wait) {
    const auto move = user_key.key_file_move();
    if (!move) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    auto lock = lock_store_file(secrets_path, lock_wait);
    if (!lock) {
        log::error("[app] the credentials were not moved off the key file: {}: {}",
                   display_text(lock.error()), lock.error().detail);
        return;
    }
    auto file = load_store_file(secrets_path);
    if (!file) {
        log::error("[app] the credentials were not moved off the key file: {}",
                   display_text(file.error()));
        return;
    }
    bool changed = false;
    for (auto& [provider_id, text] : file->entries) {
        const auto blob = decode_base64(text);
        // Text that is not base64 is passed over unchanged, as is an entry already moved.
        if (!blob || protection::unprotect_with_key(move->service_key, *blob, provider_id)) {
            continue;
        }
        const auto credential = protection::unprotect_with_key(move->file_key, *blob, provider_id);
        if (!credential) {
            continue;
        }
        const auto moved =
            protection::protect_with_key(move->service_key, credential->span(), provider_id);
        if (!moved) {
            log::error(
                "[app] the credential of {} could not be protected under the key of the "
                "desktop's secret service; the key file stays",
                provider_id);
            // Entries converted earlier in this loop exist only in memory and are dropped here;
            // the file still holds their old form.
            return;
        }
        text = encode_base64(*moved);
        changed = true;
    }
    // With nothing to change the save is skipped, but the key file is still released below. This
    // finishes a run that saved the store and stopped before that last step.
    if (changed) {
        if (auto saved = save_store_file(*lock, *file); !saved) {
            log::error("[app] the credentials were not moved off the key file: {}",
                       display_text(saved.error()));
            return;
        }
    }
    user_key.key_file_moved(move->file_key, lock_wait_left(deadline));
}

bool store_holds_entries(const std::filesystem::path& secrets_path) {
    const auto file = load_store_file(secrets_path);
    return !file || !file->entries.empty();
}

}  // namespace tsl::provider
