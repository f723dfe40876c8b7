/*
 * Keeps the provider preferences and the credential store behind one mutex and turns store errors
 * into the texts callers see. A change of preferences is built on a copy, written through the
 * saver and put in memory only once the write succeeded, so memory never runs ahead of the file.
 * Switching to the mock only queues the previous provider's credential;
 * process_pending_credential_deletions removes it in a later call. Until install has run,
 * operations that need the settings path or the store fail with a "not ready yet" text, while the
 * status read reports credentials as not stored.
 */
#include "provider/provider_state.h"

#include "common/input_bounds.h"
#include "common/log.h"
#include "provider/dpapi_secret_store.h"
#include "provider/provider_catalogue.h"

#include <algorithm>

namespace tsl::provider {
namespace {

constexpr std::string_view kUnknownProvider = "unknown provider selection";
constexpr std::string_view kUnknownModel = "unknown model selection";
constexpr std::string_view kSettingsNotReady = "provider settings are not ready yet";
constexpr std::string_view kCredentialsNotReady = "provider credentials are not ready yet";
constexpr std::string_view kCredentialsBusy =
    "another change of the provider credentials is still running";

tl::unexpected<Error> fail_with(std::string_view text) {
    return fail(std::string(text));
}

tl::unexpected<Error> store_failure(const SecretStoreError& error) {
    return fail_with(display_text(error));
}

/// Whether the store's key waits for the desktop's keyring.
bool key_out_of_reach(const SecretStoreError& error) {
    return error.kind == SecretStoreError::Kind::KeyOutOfReach ||
           error.kind == SecretStoreError::Kind::KeyringLocked;
}

/// The refusal of a store operation the user asked for: its reason goes to the log, and a key out
/// of reach is asked for (the user may be shown the keyring's unlock prompt).
tl::unexpected<Error> refused_for_the_user(SecretStore& store, std::string_view what,
                                           std::string_view provider_id,
                                           const SecretStoreError& error) {
    log::error("[app] the credential of {} was not {}: {}{}{}", provider_id, what,
               display_text(error), error.detail.empty() ? "" : ": ", error.detail);
    // Only has_credential, save_credential and delete_credential come through here. Status reads,
    // broker starts and the deletion queue report the failure without asking for the key.
    if (key_out_of_reach(error)) {
        store.ask_for_key();
    }
    return store_failure(error);
}

// A view of the same bytes without a copy, valid only as long as the text behind it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<std::string> selected_model_in(const ProviderPreferences& preferences,
                                             const ProviderCatalogEntry& entry) {
    const auto chosen = preferences.selected_models.find(std::string(entry.id));
    // A remembered model counts only while the catalogue still lists it. With "openai-live" mapped
    // to an unlisted model, the lookup gives null and the answer is the default, "gpt-4o-mini";
    // the stored entry itself is left unchanged.
    if (chosen != preferences.selected_models.end() &&
        find_catalogue_model(entry.id, chosen->second) != nullptr) {
        return chosen->second;
    }
    if (entry.default_model) {
        return std::string(*entry.default_model);
    }
    return std::nullopt;
}

// For operations that may wait for the mutex without a bound. read_for_status and save_credential
// use try_lock_for instead and therefore test for poisoning themselves.
Guarded<ProviderState::Data>::Locked ProviderState::lock() {
    return data_.lock_or_die(kProviderStateMutexPoisoned);
}

void ProviderState::install(const std::filesystem::path& settings_path,
                            ProviderPreferences preferences, ProviderSectionSaver save_section,
                            Result<std::filesystem::path> key_file) {
    // The store is built as an argument, before the other overload takes the mutex.
    install(settings_path, std::move(preferences), std::move(save_section),
            std::make_unique<DpapiSecretStore>(settings_path, std::move(key_file)));
}

void ProviderState::install(const std::filesystem::path& settings_path,
                            ProviderPreferences preferences, ProviderSectionSaver save_section,
                            std::unique_ptr<SecretStore> store) {
    // All four fields change under one hold, so no operation can pair the new store with the old
    // settings path.
    auto data = lock();
    data->settings_path = settings_path;
    data->preferences = std::move(preferences);
    data->save_section = std::move(save_section);
    data->store = std::move(store);
}

std::string ProviderState::active_provider_id() {
    // The temporary lock lives until the end of the full expression, so the string is copied
    // before the mutex is released.
    return lock()->preferences.selected_provider;
}

ProviderPreferences ProviderState::preferences() {
    return lock()->preferences;
}

Result<std::optional<std::string>> ProviderState::selected_model_for(std::string_view provider_id) {
    auto data = lock();
    const ProviderCatalogEntry* entry = find_provider(provider_id);
    if (entry == nullptr) {
        return fail_with(kUnknownProvider);
    }
    return selected_model_in(data->preferences, *entry);
}

Result<std::optional<SecretBytes>> ProviderState::read_credential(Data& data,
                                                                  std::string_view provider_id) {
    // The identifier is checked before the store, so a malformed one gets its own error even when
    // nothing is installed.
    if (!is_valid_provider_id(provider_id)) {
        return store_failure({SecretStoreError::Kind::InvalidProvider, {}});
    }
    if (!data.store) {
        return fail_with(kCredentialsNotReady);
    }
    auto credential = data.store->get(provider_id);
    if (!credential) {
        return store_failure(credential.error());
    }
    // Moved out of the result, so no second copy of the decrypted bytes is made here.
    return std::move(*credential);
}

Result<bool> ProviderState::has_credential(std::string_view provider_id) {
    auto data = lock();
    // The store is asked directly here, not through read_credential, because refused_for_the_user
    // needs the store's original error to log its detail and to see whether the key is out of
    // reach.
    if (data->store && is_valid_provider_id(provider_id)) {
        // The bytes are wiped as the result goes.
        const auto credential = data->store->get(provider_id);
        if (!credential) {
            return refused_for_the_user(*data->store, "read", provider_id, credential.error());
        }
        return credential->has_value();
    }
    // Reached only without a store or with a malformed identifier, so read_credential supplies the
    // matching error and does not touch the store.
    return read_credential(*data, provider_id).map([](const auto& stored) {
        return stored.has_value();
    });
}

ProviderState::CredentialPresence ProviderState::presence_in(Data& data,
                                                             std::string_view provider_id,
                                                             std::chrono::milliseconds lock_wait) {
    if (!is_valid_provider_id(provider_id) || !data.store) {
        return CredentialPresence::NotStored;
    }
    // The bytes are wiped as the result goes.
    const auto credential = data.store->get(provider_id, lock_wait);
    if (!credential) {
        switch (credential.error().kind) {
            case SecretStoreError::Kind::KeyOutOfReach:
                return CredentialPresence::KeyOutOfReach;
            case SecretStoreError::Kind::KeyringLocked:
                return CredentialPresence::KeyringLocked;
            default:
                return CredentialPresence::NotStored;
        }
    }
    return credential->has_value() ? CredentialPresence::Stored : CredentialPresence::NotStored;
}

ProviderState::CredentialPresence ProviderState::credential_presence(std::string_view provider_id) {
    // The lock returned here is a temporary that lasts until presence_in has returned, so the
    // reference passed to it stays guarded.
    return presence_in(*lock(), provider_id, kFileLockWait);
}

Result<ProviderState::StatusRead> ProviderState::read_for_status(
    std::chrono::milliseconds lock_wait) {
    // The deadline is fixed before the first wait, so all later waits share one budget. With a
    // lock_wait of 500 ms and 200 ms spent on the mutex, the first store read may wait about 300
    // ms, and the next one only for what is then left.
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    auto held = data_.try_lock_for(lock_wait);
    if (!held) {
        return fail_with(kCredentialsBusy);
    }
    if (held->poisoned()) {
        fatal_error(kProviderStateMutexPoisoned);
    }
    Data& data = **held;
    StatusRead read{data.preferences, {}};
    for (const ProviderCatalogEntry& row : provider_catalogue()) {
        // Rows without a credential get no map entry, so the mock is absent from the result and is
        // not reported as NotStored.
        if (row.credential_required) {
            read.presence.emplace(std::string(row.id),
                                  presence_in(data, row.id, lock_wait_left(deadline)));
        }
    }
    return read;
}

Status ProviderState::save_credential(std::string_view provider_id, std::string_view credential,
                                      std::chrono::milliseconds lock_wait) {
    // Another operation may hold the state while it waits for another process's lock: the wait
    // for the state counts against the same bound.
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    auto held = data_.try_lock_for(lock_wait);
    if (!held) {
        log::error("[app] the credential of {} was not saved: {}", provider_id, kCredentialsBusy);
        return fail_with(kCredentialsBusy);
    }
    if (held->poisoned()) {
        fatal_error(kProviderStateMutexPoisoned);
    }
    const auto& data = *held;
    // The checks from here to the store call need no file access, so an unknown provider, the mock
    // or an oversized credential is refused before the store is asked.
    const ProviderCatalogEntry* entry = find_provider(provider_id);
    if (entry == nullptr) {
        return fail_with(kUnknownProvider);
    }
    if (!entry->credential_required) {
        return fail("the offline provider does not accept a credential");
    }
    // The bound counts bytes, not characters, and a credential of exactly the maximum length is
    // accepted.
    if (credential.size() > bounds::kProviderCredentialBytesMax) {
        return fail(fmt::format("the provider credential cannot be longer than {} bytes",
                                bounds::kProviderCredentialBytesMax));
    }
    if (!data->store) {
        return fail_with(kCredentialsNotReady);
    }
    if (auto stored = data->store->set(provider_id, bytes_of(credential), lock_wait_left(deadline));
        !stored) {
        return refused_for_the_user(*data->store, "saved", provider_id, stored.error());
    }
    return {};
}

Status ProviderState::delete_credential(std::string_view provider_id) {
    auto data = lock();
    if (!is_valid_provider_id(provider_id)) {
        return store_failure({SecretStoreError::Kind::InvalidProvider, {}});
    }
    if (!data->store) {
        return fail_with(kCredentialsNotReady);
    }
    // The deletion queue is not changed here. If the identifier is also queued, the later removal
    // finds nothing stored and succeeds, and the identifier leaves the queue then.
    if (auto removed = data->store->remove(provider_id); !removed) {
        return refused_for_the_user(*data->store, "removed", provider_id, removed.error());
    }
    return {};
}

Result<ProviderPreferences> ProviderState::select_provider(
    std::string_view provider_id, std::optional<std::string_view> model_id) {
    auto data = lock();
    const ProviderCatalogEntry* entry = find_provider(provider_id);
    if (entry == nullptr) {
        return fail_with(kUnknownProvider);
    }
    // Without a given model the default replaces any model remembered for this provider. If
    // "gpt-4.1-mini" was chosen for "openai-live", selecting that provider again with no model
    // stores "gpt-4o-mini".
    std::optional<std::string_view> model = entry->default_model;
    if (model_id) {
        if (find_catalogue_model(provider_id, *model_id) == nullptr) {
            return fail_with(kUnknownModel);
        }
        model = model_id;
    }
    if (!data->settings_path) {
        return fail_with(kSettingsNotReady);
    }
    // Kept whole for the return value; a caller can hand it to restore_provider_preferences to
    // undo the switch, queue included.
    ProviderPreferences previous = data->preferences;
    ProviderPreferences next = previous;
    std::vector<std::string>& queue = next.pending_credential_deletions;
    // Going from "anthropic" to the mock queues "anthropic"; choosing "anthropic" again before the
    // queue is processed takes it out, so its credential survives. Going from "anthropic" to
    // "openai-live" queues nothing, and choosing the mock while it is already selected changes
    // nothing in the queue.
    if (provider_id == kMockProviderId && previous.selected_provider != kMockProviderId) {
        // Queued at most once by this path, even if an earlier switch already left the identifier
        // there.
        if (std::find(queue.begin(), queue.end(), previous.selected_provider) == queue.end()) {
            queue.push_back(previous.selected_provider);
        }
    } else {
        std::erase(queue, provider_id);
    }
    next.selected_provider = std::string(provider_id);
    // The mock has no default and lists no models, so it never gets an entry in selected_models
    // here.
    if (model) {
        next.selected_models[std::string(provider_id)] = std::string(*model);
    }
    // Saved before it is put in force: on failure the function returns here and the old
    // preferences stay in memory.
    if (auto saved = data->save_section(*data->settings_path, next); !saved) {
        return tl::unexpected(std::move(saved).error());
    }
    data->preferences = std::move(next);
    return previous;
}

Status ProviderState::restore_provider_preferences(ProviderPreferences preferences) {
    auto data = lock();
    if (!data->settings_path) {
        return fail_with(kSettingsNotReady);
    }
    // The preferences are saved as given, with no check against the catalogue, unlike in
    // select_provider.
    if (auto saved = data->save_section(*data->settings_path, preferences); !saved) {
        return saved;
    }
    data->preferences = std::move(preferences);
    return {};
}

Result<BrokerLaunchSpec> ProviderState::broker_launch_spec(
    std::string_view provider_id, std::optional<std::string_view> model_id) {
    auto data = lock();
    const ProviderCatalogEntry* entry = find_provider(provider_id);
    if (entry == nullptr) {
        return fail_with(kUnknownProvider);
    }
    std::optional<std::string> model;
    // A model given by the caller applies to this launch only; the preferences are not changed.
    if (model_id) {
        if (find_catalogue_model(provider_id, *model_id) == nullptr) {
            return fail_with(kUnknownModel);
        }
        model = std::string(*model_id);
    } else {
        model = selected_model_in(data->preferences, *entry);
    }
    BrokerLaunchSpec spec{std::string(provider_id), std::nullopt, std::move(model)};
    // A provider without a credential returns before the store is consulted, so the mock can be
    // launched even when no store is installed.
    if (!entry->credential_required) {
        return spec;
    }
    auto stored = read_credential(*data, provider_id);
    if (!stored) {
        return tl::unexpected(std::move(stored).error());
    }
    if (*stored && (*stored)->size() > bounds::kProviderCredentialBytesMax) {
        // The broker's environment could not carry it: as unusable as a damaged entry.
        return fail(fmt::format("the stored credential is longer than {} bytes",
                                bounds::kProviderCredentialBytesMax));
    }
    // A missing credential is not an error here: the record goes out with an empty credential
    // field, and the caller must handle that.
    if (*stored) {
        // Copied straight into the launch record, which wipes it when it goes (moves included).
        spec.credential.emplace((*stored)->view());
    }
    return spec;
}

Status ProviderState::process_pending_credential_deletions() {
    auto data = lock();
    if (!data->settings_path) {
        return fail_with(kSettingsNotReady);
    }
    // The loop walks a copy because its body replaces data->preferences, which would invalidate
    // iterators into the live queue.
    const std::vector<std::string> queued = data->preferences.pending_credential_deletions;
    for (const std::string& id : queued) {
        // Identifiers that fail this test still leave the queue below, but their credentials are
        // not touched. With "openai-live" selected and a queue of "anthropic", "openai-live", the
        // first credential is deleted, the second is kept, and the queue ends empty.
        if (id != data->preferences.selected_provider && find_provider(id) != nullptr) {
            if (!data->store) {
                return fail_with(kCredentialsNotReady);
            }
            // The credential goes before the queue entry. If the save below then fails, the
            // identifier stays queued, and a later call repeats the removal, which succeeds with
            // nothing stored; the opposite order could lose track of a credential still on disk.
            if (auto removed = data->store->remove(id); !removed) {
                return store_failure(removed.error());
            }
        }
        ProviderPreferences next = data->preferences;
        std::erase(next.pending_credential_deletions, id);
        if (next == data->preferences) {
            continue;  // an earlier repeat of this identifier already left the queue
        }
        // Saved once per identifier, so the entries already worked through stay out of the file's
        // queue when a later one fails.
        if (auto saved = data->save_section(*data->settings_path, next); !saved) {
            return saved;
        }
        data->preferences = std::move(next);
    }
    return {};
}

}  // namespace tsl::provider
