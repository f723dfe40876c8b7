#pragma once
// The desktop's Secret Service (the org.freedesktop.secrets interface on the session bus: GNOME
// Keyring, KWallet, KeePassXC), as far as the user's data-protection key needs it: whether there
// is one, and the one item of ours in its default collection. The body that calls libsecret is
// libtessaline-secret-service.so beside the executable (secret_service/), loaded at run time so
// that no command-line mode needs libsecret or a session bus; the interface is a class because
// that body, a process without any service and the tests' doubles answer differently.
// Every call waits at most the time limit it is given; only unlock_key raises the keyring's
// unlock prompt, and no call ever dismisses one (a prompt dismissed while it is up ends some
// keyring daemons): a prompt the limit passed stays up for the user. Callable from any thread but
// the event loop's.
#include "common/secret_bytes.h"

#include <chrono>
#include <string>

namespace tsl::platform::data_protection {

inline constexpr const char* kSecretServiceFile = "libtessaline-secret-service.so";
inline constexpr const char* kSecretServiceInterfaceSymbol = "tsl_secret_service_interface";
inline constexpr const char* kSecretServiceCreateSymbol = "tsl_secret_service_create";

/// The item that holds the key: its schema and attributes (what `secret-tool search` takes) and
/// the label a keyring tool shows. The item is stored under the schema's name, and found by the
/// two attributes alone (a keyring loaded locked from disk does not match on the name).
inline constexpr const char* kKeySchemaName = "app.tessaline.desktop.CredentialKey";
inline constexpr const char* kKeyApplicationAttribute = "application";
inline constexpr const char* kKeyApplicationValue = "app.tessaline.desktop";
inline constexpr const char* kKeyPurposeAttribute = "purpose";
inline constexpr const char* kKeyPurposeValue = "credential-store-key";
inline constexpr const char* kKeyItemLabel = "Tessaline credential store key";

/// What a call to the service came to.
enum class SecretServiceOutcome {
    /// There is no session bus, or no Secret Service on it (none runs and none can be started).
    NoService,
    /// The service answered: it is there, holds the item (lookup) or stored it (store).
    Done,
    /// The service answered that it holds no such item.
    NotFound,
    /// The service answered, holds no such item and has no default collection that could hold
    /// it (a keyring daemon without a login keyring).
    NoCollection,
    /// The item (or, for a store, the default collection) is in a keyring that is locked: the
    /// user has not unlocked it, declined its prompt, or not answered it yet.
    Locked,
    /// The service is there but gave no answer in time, refused or failed.
    Failed,
};

struct SecretServiceAnswer {
    SecretServiceOutcome outcome = SecretServiceOutcome::Failed;
    /// The item's secret text, for a lookup that found it.
    SecretBytes secret;
    /// Why, for NoService and Failed; never any secret.
    std::string detail;
};

class SecretService {
public:
    virtual ~SecretService() = default;

    /// Whether a Secret Service is on the session bus or can be started there: Done or NoService,
    /// or Failed when the bus does not answer.
    virtual SecretServiceAnswer reach(std::chrono::milliseconds limit) = 0;

    /// The secret of an item of ours, in whichever collection, without unlocking anything:
    /// Locked when every item of ours is locked; NotFound or NoCollection when there is none.
    virtual SecretServiceAnswer lookup_key(std::chrono::milliseconds limit) = 0;

    /// Raises the keyring's unlock prompt for our items (for the default collection where there
    /// is none): Done once unlocked (or when nothing was locked), Locked when the user declined,
    /// or when the prompt is still up at `limit` (it stays up; a later call while it is up waits
    /// for the same prompt and raises none).
    virtual SecretServiceAnswer unlock_key(std::chrono::milliseconds limit) = 0;

    /// Waits at most `limit` for the service's own word that something of it changed (a keyring
    /// unlocked, an item stored): Done when it came, Failed when the limit passed without it,
    /// NoService at once when there is nothing to watch (no session bus).
    virtual SecretServiceAnswer wait_for_change(std::chrono::milliseconds limit) = 0;

    /// Stores `secret` (text) as our item in the default collection, only where no item of ours
    /// exists (Failed otherwise, nothing changed) and never unlocking it: Locked when that
    /// collection is locked, NoCollection when there is none.
    virtual SecretServiceAnswer store_key(const SecretBytes& secret,
                                          std::chrono::milliseconds limit) = 0;
};

}  // namespace tsl::platform::data_protection
