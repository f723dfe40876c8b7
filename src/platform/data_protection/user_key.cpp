#include "platform/data_protection/user_key.h"

#include "common/base64.h"
#include "common/log.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace tsl::platform::data_protection {

enum class KeyPlace { SecretService, KeyFile };

struct UserKey::State {
    Result<std::filesystem::path> key_file;
    std::shared_ptr<SecretService> service;
    std::chrono::milliseconds limit{};
    std::chrono::milliseconds retry_interval{};

    std::mutex mutex;
    /// Unknown until a fetch found where the key is kept.
    std::optional<KeyPlace> place;
    /// The service's key, once fetched.
    SecretBytes key;
    bool fetching = false;
    std::optional<std::chrono::steady_clock::time_point> last_failure;
    bool announced = false;
};

namespace {

using State = UserKey::State;

tl::unexpected<ProtectionFailure> key_failure(ProtectionFailureKind kind) {
    return tl::unexpected(ProtectionFailure{kind, {}});
}

/// The path with symbolic links and "." and ".." resolved as far as it exists.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return path.lexically_normal();
    }
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto [in_folder, in_path] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    // A folder written with a trailing separator ends in one empty element.
    return in_folder == folder.end() ||
           (in_folder->empty() && std::next(in_folder) == folder.end());
}

/// The key file when it may serve: known, and outside the secrets file's folder.
Protected<std::filesystem::path> usable_key_file(const State& state,
                                                 const std::filesystem::path& secrets_folder) {
    if (!state.key_file || lies_inside(resolved(*state.key_file), resolved(secrets_folder))) {
        return key_failure(ProtectionFailureKind::KeyUnusable);
    }
    return *state.key_file;
}

/// The key as the service keeps it: its Base64 text.
SecretBytes key_text(const SecretBytes& key) {
    std::string text = encode_base64(key.span());
    SecretBytes secret = SecretBytes::copy_of(text);
    wipe_secret(text);
    return secret;
}

/// The key in the service's text, or none when the text is not a key of ours.
std::optional<SecretBytes> key_of_text(const SecretBytes& text) {
    auto bytes = decode_base64(text.view());
    if (!bytes) {
        return std::nullopt;
    }
    std::optional<SecretBytes> key;
    if (bytes->size() == kUserKeyBytes) {
        key = SecretBytes::copy_of(*bytes);
    }
    wipe_bytes(*bytes);
    return key;
}

bool same_key(const SecretBytes& a, const SecretBytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

/// Removes the key file once its key is safe in the service.
void remove_moved_key_file(const std::filesystem::path& key_file) {
    if (auto removed = remove_user_key(key_file); !removed) {
        log::error(
            "[app] the credential key is in the desktop's secret service, but {} could "
            "not be removed: {}",
            key_file.string(), removed.error().message());
    }
}

/// Says where the key is kept, once per run.
void announce(State& state, KeyPlace place) {
    std::lock_guard lock(state.mutex);
    state.place = place;
    if (state.announced) {
        return;
    }
    state.announced = true;
    if (place == KeyPlace::SecretService) {
        log::info("[app] credential key kept in the desktop's secret service");
    } else if (state.key_file) {
        log::info("[app] credential key kept in {}: no secret service on the session bus",
                  state.key_file->string());
    } else {
        log::error("[app] no place for the credential key: {}",
                   render_joined(state.key_file.error()));
    }
}

void keep_service_key(State& state, SecretBytes key) {
    {
        std::lock_guard lock(state.mutex);
        state.key = std::move(key);
    }
    announce(state, KeyPlace::SecretService);
}

/// Stores `key` in the service and reads it back; whether the service now gives that key.
bool store_and_confirm(State& state, const SecretBytes& key) {
    const auto stored = state.service->store_key(key_text(key), state.limit);
    if (stored.outcome != SecretServiceOutcome::Done) {
        log::error("[app] the desktop's secret service did not store the credential key: {}",
                   stored.detail);
        return false;
    }
    auto again = state.service->lookup_key(state.limit);
    const auto read_back = again.outcome == SecretServiceOutcome::Done
                               ? key_of_text(again.secret)
                               : std::optional<SecretBytes>();
    if (!read_back || !same_key(*read_back, key)) {
        log::error(
            "[app] the desktop's secret service did not give back the credential key it "
            "stored{}{}",
            again.detail.empty() ? "" : ": ", again.detail);
        return false;
    }
    return true;
}

/// The key the service holds no item for yet: the key file's, or a new one. Whether it is there.
bool place_key_in_service(State& state) {
    std::optional<std::filesystem::path> moved_from;
    SecretBytes key;
    auto existing = state.key_file
                        ? read_user_key(*state.key_file)
                        : Protected<SecretBytes>(key_failure(ProtectionFailureKind::KeyMissing));
    if (existing) {
        key = std::move(*existing);
        moved_from = *state.key_file;
    } else if (existing.error().kind == ProtectionFailureKind::KeyMissing) {
        key = SecretBytes(kUserKeyBytes);
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
            log::error("[app] no random bytes for a credential key");
            return false;
        }
    } else {
        // A key file that cannot be read may still be the only copy of the key: leave it be.
        log::error(
            "[app] the credential key in {} cannot be read, so it was not moved into the "
            "desktop's secret service{}{}",
            state.key_file->string(), existing.error().detail.empty() ? "" : ": ",
            existing.error().detail);
        return false;
    }
    if (!store_and_confirm(state, key)) {
        return false;
    }
    if (moved_from) {
        remove_moved_key_file(*moved_from);
        log::info("[app] credential key moved from {} into the desktop's secret service",
                  moved_from->string());
    }
    keep_service_key(state, std::move(key));
    return true;
}

/// Asks the service; whether the place of the key is now known.
bool fetch_from_service(State& state) {
    const auto reached = state.service->reach(state.limit);
    if (reached.outcome == SecretServiceOutcome::NoService) {
        announce(state, KeyPlace::KeyFile);
        return true;
    }
    if (reached.outcome != SecretServiceOutcome::Done) {
        log::error("[app] the desktop's secret service did not answer: {}", reached.detail);
        return false;
    }
    auto found = state.service->lookup_key(state.limit);
    if (found.outcome == SecretServiceOutcome::NotFound) {
        return place_key_in_service(state);
    }
    if (found.outcome != SecretServiceOutcome::Done) {
        log::error("[app] the desktop's secret service did not give the credential key: {}",
                   found.detail);
        return false;
    }
    auto key = key_of_text(found.secret);
    if (!key) {
        log::error("[app] the desktop's secret service holds no usable credential key under {}",
                   kKeySchemaName);
        return false;
    }
    // A key file left by a move that was cut short goes once it holds the same key.
    if (state.key_file) {
        if (auto left = read_user_key(*state.key_file); left && same_key(*left, *key)) {
            remove_moved_key_file(*state.key_file);
        }
    }
    keep_service_key(state, std::move(*key));
    return true;
}

void run_fetch(State& state) {
    bool known = true;
    if (state.service) {
        known = fetch_from_service(state);
    } else {
        announce(state, KeyPlace::KeyFile);
    }
    std::lock_guard lock(state.mutex);
    state.fetching = false;
    if (!known) {
        state.last_failure = std::chrono::steady_clock::now();
    }
}

/// Starts a fetch on a thread of its own unless one runs or the last one failed a moment ago.
/// Called with the state's mutex held.
void start_fetch_locked(const std::shared_ptr<State>& state) {
    const auto now = std::chrono::steady_clock::now();
    if (state->fetching ||
        (state->last_failure && now - *state->last_failure < state->retry_interval)) {
        return;
    }
    state->fetching = true;
    try {
        std::thread([state] { run_fetch(*state); }).detach();
    } catch (const std::system_error&) {
        state->fetching = false;
        state->last_failure = now;
    }
}

Protected<SecretBytes> key_for(const std::shared_ptr<State>& state,
                               const std::filesystem::path& secrets_folder, bool make) {
    std::unique_lock lock(state->mutex);
    if (!state->place) {
        start_fetch_locked(state);
        return key_failure(ProtectionFailureKind::KeyUnavailable);
    }
    if (*state->place == KeyPlace::SecretService) {
        return SecretBytes::copy_of(state->key.span());
    }
    lock.unlock();
    auto file = usable_key_file(*state, secrets_folder);
    if (!file) {
        return tl::unexpected(std::move(file).error());
    }
    return make ? read_or_create_user_key(*file) : read_user_key(*file);
}

}  // namespace

UserKey::UserKey(Result<std::filesystem::path> key_file) : state_(std::make_shared<State>()) {
    state_->key_file = std::move(key_file);
    state_->place = KeyPlace::KeyFile;
}

UserKey::UserKey(Result<std::filesystem::path> key_file, std::shared_ptr<SecretService> service,
                 std::chrono::milliseconds limit, std::chrono::milliseconds retry_interval)
    : state_(std::make_shared<State>()) {
    state_->key_file = std::move(key_file);
    state_->service = std::move(service);
    state_->limit = limit;
    state_->retry_interval = retry_interval;
}

UserKey::~UserKey() = default;

void UserKey::fetch() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->place || state_->fetching) {
            return;
        }
        state_->fetching = true;
    }
    run_fetch(*state_);
}

Protected<SecretBytes> UserKey::key_to_protect(const std::filesystem::path& secrets_folder) {
    return key_for(state_, secrets_folder, true);
}

Protected<SecretBytes> UserKey::key_to_unprotect(const std::filesystem::path& secrets_folder) {
    return key_for(state_, secrets_folder, false);
}

}  // namespace tsl::platform::data_protection
