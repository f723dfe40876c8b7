/*
 * Maps each error kind to a fixed text and checks provider identifiers against the character and
 * length rule. The yes-or-no check does the work, and validate_provider_id wraps its answer in a
 * SecretResult so that a caller can pass the failure on as it stands. The detail of an error
 * enters neither path.
 */
#include "provider/secret_store.h"

#include <algorithm>

namespace tsl::provider {

std::string_view display_text(SecretStoreError::Kind kind) {
    using enum SecretStoreError::Kind;
    switch (kind) {
        case InvalidProvider:
            return "invalid provider identifier";
        case Unavailable:
        // Shares its text with Unavailable, so code that must tell the two apart has to compare
        // the kind.
        case KeyOutOfReach:
            return "the operating-system secret store is unavailable";
        case KeyringLocked:
            return "the desktop's keyring is locked";
        case KeyPlaceUnusable:
            return "the credential key file cannot be used";
        case HeldElsewhere:
            return "the credential store is in use by another process";
        case AccessFailed:
            return "the operating-system secret store could not be accessed";
        case Unreadable:
            return "the operating-system secret store is unreadable";
        case ProtectFailed:
            return "the operating-system refused to protect the credential";
        case UnprotectFailed:
            return "the operating-system refused to unprotect the credential";
    }
    // Reached only by a value outside the enumerators, as each of those returns above.
    return "the operating-system secret store is unavailable";
}

bool is_valid_provider_id(std::string_view id) {
    return !id.empty() && id.size() <= kMaxProviderIdChars &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

SecretResult<void> validate_provider_id(std::string_view id) {
    if (!is_valid_provider_id(id)) {
        return secret_store_failure(SecretStoreError::Kind::InvalidProvider);
    }
    return {};
}

}  // namespace tsl::provider
