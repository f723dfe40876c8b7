#pragma once
// The user's provider choice: the preferences in force (selected provider, model per provider,
// credentials queued for deletion), the path of settings.json and the credential store. Created
// at start-up with the offline mock and nothing installed; the set-up step installs the rest.
// Thread-safe: every operation holds the one mutex for its whole duration, across the store's
// and the settings file's work, and calls no other operation while holding it. Callers that need
// several operations to be atomic hold the "provider hand-off" lock around them (taken before
// this mutex, never while holding it). A poisoned mutex is fatal ("provider state mutex
// poisoned"). Credentials pass through in buffers that are wiped when they go; no error text
// ever holds one.
#include "broker/broker_launch_spec.h"
#include "common/error.h"
#include "common/file_lock.h"
#include "common/guarded.h"
#include "provider/provider_preferences.h"
#include "provider/secret_store.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::provider {

using broker::BrokerLaunchSpec;

struct ProviderCatalogEntry;

inline constexpr std::string_view kProviderStateMutexPoisoned = "provider state mutex poisoned";

/// Replaces the provider section of the settings file at `settings_path` (load, replace, save
/// the whole file); fails with the settings file's own texts. The settings code provides it.
using ProviderSectionSaver = std::function<Status(const std::filesystem::path& settings_path,
                                                  const ProviderPreferences& preferences)>;

/// The provider's selected model in `preferences` when the catalogue lists it, else its default
/// model (none for the mock).
std::optional<std::string> selected_model_in(const ProviderPreferences& preferences,
                                             const ProviderCatalogEntry& entry);

class ProviderState {
public:
    /// Stores the settings path, the preferences read from it and the way to save them, and
    /// makes the credential store beside settings.json, protected under the user's key file
    /// `key_file` (an error: the data folder is unknown, and storing a credential fails as
    /// unavailable). An earlier store is replaced.
    void install(const std::filesystem::path& settings_path, ProviderPreferences preferences,
                 ProviderSectionSaver save_section, Result<std::filesystem::path> key_file);
    /// The same with a store of the caller's.
    void install(const std::filesystem::path& settings_path, ProviderPreferences preferences,
                 ProviderSectionSaver save_section, std::unique_ptr<SecretStore> store);

    /// A copy of the selected provider identifier.
    std::string active_provider_id();

    /// A copy of the preferences in force.
    ProviderPreferences preferences();

    /// The provider's selected model when the catalogue lists it, else its default model (none
    /// for the mock). Fails with "unknown provider selection".
    Result<std::optional<std::string>> selected_model_for(std::string_view provider_id);

    /// Whether a credential is stored for the provider; the decrypted bytes are wiped at once.
    /// Fails with "invalid provider identifier", "provider credentials are not ready yet" or the
    /// store's text. Asked for the user (activating a provider): a key out of reach is asked for,
    /// which may raise the keyring's unlock prompt.
    Result<bool> has_credential(std::string_view provider_id);

    /// What the status shows of a provider's stored credential.
    enum class CredentialPresence {
        Stored,
        /// None stored, or none that can be told (the store failed, or is not installed).
        NotStored,
        /// One is stored, and the key that opens it waits for the desktop's keyring.
        KeyOutOfReach,
        /// One is stored, and the key that opens it is in the desktop's keyring, which is locked.
        KeyringLocked,
    };

    /// Whether a credential is stored for the provider, as has_credential, with a credential that
    /// is only out of reach told apart from the other failures.
    CredentialPresence credential_presence(std::string_view provider_id);

    /// What the provider status reads of this state, under one hold of it.
    struct StatusRead {
        ProviderPreferences preferences;
        /// credential_presence of each catalogue provider that needs a credential, by identifier.
        std::map<std::string, CredentialPresence, std::less<>> presence;
    };

    /// The preferences in force and credential_presence of every catalogue provider needing a
    /// credential. Waits at most `lock_wait` in all for this state and for the locks other
    /// processes hold over the store's reads (a move the store owes that cannot take its lock in
    /// time is left to a later call); a state still held by another operation past it fails with
    /// "another change of the provider credentials is still running".
    Result<StatusRead> read_for_status(std::chrono::milliseconds lock_wait);

    /// Stores the credential exactly as given for a provider that needs one. Fails with
    /// "provider credentials are not ready yet", the store's text, "the offline provider does
    /// not accept a credential" (the mock), "unknown provider selection" or "the provider
    /// credential cannot be longer than {} bytes" (bounds::kProviderCredentialBytesMax). A store
    /// that refuses is logged with its reason (never the credential); a key out of reach is
    /// asked for, as by has_credential. Waits at most `lock_wait` in all for this state (another
    /// operation may hold it while it waits for another process) and for the locks other
    /// processes hold (a save made on the window's thread passes kWindowThreadLockWait); past
    /// that it fails with "another change of the provider credentials is still running" or the
    /// store's "the credential store is in use by another process".
    Status save_credential(std::string_view provider_id, std::string_view credential,
                           std::chrono::milliseconds lock_wait = kFileLockWait);

    /// Deletes the stored credential of any well-formed identifier (the catalogue is not asked);
    /// one without a credential succeeds without a change. Fails with "invalid provider
    /// identifier", "provider credentials are not ready yet" or the store's text.
    Status delete_credential(std::string_view provider_id);

    /// Selects the provider with the given model (none: its default), saves the provider section
    /// of settings.json and then puts it in force. A switch to the mock from another provider
    /// queues that provider's credential for deletion; any other choice takes the chosen
    /// provider out of the queue. Answers the preferences in force before. Fails with "unknown
    /// provider selection", "unknown model selection", "provider settings are not ready yet" or
    /// the save's text, changing nothing in memory.
    Result<ProviderPreferences> select_provider(std::string_view provider_id,
                                                std::optional<std::string_view> model_id);

    /// Saves the given preferences as the provider section and puts them in force. Fails with
    /// "provider settings are not ready yet" or the save's text, changing nothing in memory.
    Status restore_provider_preferences(ProviderPreferences preferences);

    /// What a broker start for the provider needs: its identifier, its model (the given one,
    /// which the catalogue must list, else its selected model) and, for a provider that needs
    /// one, its stored credential (possibly none). Fails with "unknown provider selection",
    /// "unknown model selection", "invalid provider identifier", "provider credentials are not
    /// ready yet", the store's text or, for a stored credential over the bound that a broker's
    /// environment can carry, "the stored credential is longer than {} bytes".
    Result<BrokerLaunchSpec> broker_launch_spec(std::string_view provider_id,
                                                std::optional<std::string_view> model_id);

    /// Works through a copy of the deletion queue in order: a catalogue provider other than the
    /// selected one has its credential deleted; then every occurrence of the identifier leaves
    /// the queue and the provider section is saved (only when the queue changed). Stops at the
    /// first failure ("provider settings are not ready yet", "provider credentials are not ready
    /// yet", the store's or the save's text), leaving that identifier and the later ones queued.
    Status process_pending_credential_deletions();

private:
    struct Data {
        ProviderPreferences preferences;
        std::optional<std::filesystem::path> settings_path;
        ProviderSectionSaver save_section;
        std::unique_ptr<SecretStore> store;
    };

    Guarded<Data>::Locked lock();
    /// The stored credential after the identifier and store checks, with the texts of
    /// has_credential.
    static CredentialPresence presence_in(Data& data, std::string_view provider_id,
                                          std::chrono::milliseconds lock_wait);
    static Result<std::optional<SecretBytes>> read_credential(Data& data,
                                                              std::string_view provider_id);

    Guarded<Data> data_;
};

}  // namespace tsl::provider
