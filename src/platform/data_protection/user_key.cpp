#include "platform/data_protection/user_key.h"

#include "common/base64.h"
#include "common/log.h"
#include "common/thread_start.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tsl::platform::data_protection {

enum class KeyPlace { SecretService, KeyFile };

struct UserKey::State {
    Result<std::filesystem::path> key_file;
    /// None in a process without a Secret Service.
    std::shared_ptr<SecretService> service;
    StoreHoldsEntries holds_entries;
    std::chrono::milliseconds limit{};
    std::chrono::milliseconds retry_interval{};

    std::mutex mutex;
    std::condition_variable fetch_ended;
    /// Unknown until a fetch found where the key is kept.
    std::optional<KeyPlace> place;
    /// The service's key, once fetched.
    SecretBytes key;
    /// Whether a missing key file may be made: always without a service; with one, only when
    /// the store held nothing as the last fetch ended without the service's key.
    bool may_make_key_file = false;
    bool fetching = false;
    std::optional<std::chrono::steady_clock::time_point> last_failure;
    /// The last fetch left the key to the service alone, and the service gave none: no key
    /// serves until a later fetch gets it, so one is asked for on its own after the interval.
    bool out_of_reach = false;
    /// The last fetch found the key in a keyring that is locked.
    bool keyring_locked = false;
    /// The next fetch may raise the keyring's unlock prompt (once).
    bool prompt_allowed = false;
    /// The running fetch may raise it, or has raised it and waits for its answer.
    bool prompting = false;
    /// Set when the UserKey goes: a waiting retry ends.
    bool closed = false;
    /// Wakes a waiting retry when the UserKey goes.
    std::condition_variable closing;
    /// Called on the fetch's thread after each fetch that ended with a key that serves.
    std::function<void()> on_key_reached;
    bool announced = false;
    bool said_out_of_reach = false;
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
    if (!state.key_file) {
        return tl::unexpected(ProtectionFailure{ProtectionFailureKind::KeyUnusable,
                                                render_joined(state.key_file.error())});
    }
    if (lies_inside(resolved(*state.key_file), resolved(secrets_folder))) {
        return tl::unexpected(ProtectionFailure{
            ProtectionFailureKind::KeyUnusable,
            state.key_file->string() + " would lie inside the credential store's folder"});
    }
    return *state.key_file;
}

/// The key file's key; KeyMissing also when the key file has no place.
Protected<SecretBytes> read_key_file(const State& state) {
    return state.key_file ? read_user_key(*state.key_file)
                          : Protected<SecretBytes>(key_failure(ProtectionFailureKind::KeyMissing));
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

/// Removes the key file once its key is safe in the service; whether it did (a failure is
/// printed).
bool remove_moved_key_file(const std::filesystem::path& key_file, const SecretBytes& moved_key,
                           std::chrono::milliseconds lock_wait = kFileLockWait) {
    if (auto removed = remove_user_key(key_file, moved_key, lock_wait); !removed) {
        log::error(
            "[app] the credential key is in the desktop's secret service, but {} could "
            "not be removed: {}",
            key_file.string(), removed.error().message());
        return false;
    }
    return true;
}

void keep_service_key(State& state, SecretBytes key) {
    std::lock_guard lock(state.mutex);
    state.key = std::move(key);
    state.place = KeyPlace::SecretService;
    state.out_of_reach = false;
    state.keyring_locked = false;
    if (!state.announced) {
        state.announced = true;
        log::info("[app] credential key kept in the desktop's secret service");
    }
}

/// The fetch ended without the service's key (`why`): the key file serves where it exists; with
/// a service, a missing one may be made only while the store holds nothing, else no key serves
/// until a later fetch reaches the service.
void keep_key_file(State& state, std::string_view why, bool locked = false) {
    const auto file = read_key_file(state);
    const bool file_exists = file || file.error().kind != ProtectionFailureKind::KeyMissing;
    // Without a service no other place can hold the key: a missing file never had one.
    const bool may_make =
        !state.service || (!file_exists && !(state.holds_entries && state.holds_entries()));
    std::lock_guard lock(state.mutex);
    state.place = KeyPlace::KeyFile;
    state.may_make_key_file = may_make;
    state.out_of_reach = state.service && !file_exists && !may_make;
    state.keyring_locked = locked && state.out_of_reach;
    if (state.announced) {
        return;
    }
    if (!state.key_file) {
        state.announced = true;
        log::error("[app] no place for the credential key: {}",
                   render_joined(state.key_file.error()));
    } else if (file_exists || may_make) {
        state.announced = true;
        log::info("[app] credential key kept in {}: {}", state.key_file->string(), why);
    } else if (!state.said_out_of_reach) {
        state.said_out_of_reach = true;
        log::info(
            "[app] credential key out of reach: {}; the saved credentials stay unreadable until "
            "the desktop's secret service gives it",
            why);
    }
}

/// Unlocks the keyring where this fetch may still raise its prompt (`may_prompt`, used up here):
/// whether it was unlocked; `why` says why not.
bool unlock_once(State& state, bool& may_prompt, std::string& why) {
    if (!std::exchange(may_prompt, false)) {
        return false;
    }
    log::info("[app] the desktop's keyring is locked; its unlock prompt is up");
    {
        // Meanwhile the key calls say the keyring is locked, not that it has not answered.
        std::lock_guard lock(state.mutex);
        state.keyring_locked = true;
    }
    const auto unlocked = state.service->unlock_key(state.limit);
    if (unlocked.outcome == SecretServiceOutcome::Done) {
        return true;
    }
    why = unlocked.detail;
    return false;
}

/// Stores `key` in the service and reads it back: Done once the service gives that key, else
/// what stood in the way (Locked: the collection is locked).
SecretServiceOutcome store_and_confirm(State& state, const SecretBytes& key, bool& may_prompt) {
    auto stored = state.service->store_key(key_text(key), state.limit);
    if (stored.outcome == SecretServiceOutcome::Locked &&
        unlock_once(state, may_prompt, stored.detail)) {
        stored = state.service->store_key(key_text(key), state.limit);
    }
    if (stored.outcome != SecretServiceOutcome::Done) {
        log::error("[app] the desktop's secret service did not store the credential key: {}",
                   stored.detail);
        return stored.outcome;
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
        return SecretServiceOutcome::Failed;
    }
    return SecretServiceOutcome::Done;
}

constexpr std::string_view kServiceWithoutKey = "the desktop's secret service did not give it";

/// The service answers and holds no item of ours: the key file's key goes into it, or, without a
/// key file, a new key while the store holds nothing (entries it holds were protected under a key
/// that is out of reach, never replaced).
void place_key_in_service(State& state, bool& may_prompt) {
    std::optional<std::filesystem::path> moved_from;
    SecretBytes key;
    auto existing = read_key_file(state);
    if (existing) {
        key = std::move(*existing);
        moved_from = *state.key_file;
    } else if (existing.error().kind == ProtectionFailureKind::KeyMissing) {
        if (state.holds_entries && state.holds_entries()) {
            log::error(
                "[app] the desktop's secret service holds no credential key of ours, yet the "
                "credential store holds entries: no new key is made in their place");
            keep_key_file(state, kServiceWithoutKey);
            return;
        }
        key = SecretBytes(kUserKeyBytes);
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
            log::error("[app] no random bytes for a credential key");
            keep_key_file(state, kServiceWithoutKey);
            return;
        }
    } else {
        // A key file that cannot be read may still be the only copy of the key: leave it be.
        log::error(
            "[app] the credential key in {} cannot be read, so it was not moved into the "
            "desktop's secret service{}{}",
            state.key_file->string(), existing.error().detail.empty() ? "" : ": ",
            existing.error().detail);
        keep_key_file(state, "it cannot be read, so it was not moved into the secret service");
        return;
    }
    if (const auto stored = store_and_confirm(state, key, may_prompt);
        stored != SecretServiceOutcome::Done) {
        keep_key_file(state, "the desktop's secret service did not store it",
                      stored == SecretServiceOutcome::Locked);
        return;
    }
    if (moved_from) {
        remove_moved_key_file(*moved_from, key);
        log::info("[app] credential key moved from {} into the desktop's secret service",
                  moved_from->string());
    }
    keep_service_key(state, std::move(key));
}

/// Asks the service and settles where the key is kept; raises the keyring's unlock prompt at most
/// once, and only with `may_prompt`.
void fetch_from_service(State& state, bool may_prompt) {
    const auto reached = state.service->reach(state.limit);
    if (reached.outcome == SecretServiceOutcome::NoService) {
        keep_key_file(state, "no secret service on the session bus");
        return;
    }
    if (reached.outcome != SecretServiceOutcome::Done) {
        log::error("[app] the desktop's secret service did not answer: {}", reached.detail);
        keep_key_file(state, "the desktop's secret service did not answer");
        return;
    }
    auto found = state.service->lookup_key(state.limit);
    if (found.outcome == SecretServiceOutcome::Locked &&
        unlock_once(state, may_prompt, found.detail)) {
        found = state.service->lookup_key(state.limit);
    }
    if (found.outcome == SecretServiceOutcome::NotFound) {
        place_key_in_service(state, may_prompt);
        return;
    }
    if (found.outcome == SecretServiceOutcome::NoCollection) {
        keep_key_file(state, "the desktop's secret service has no default collection");
        return;
    }
    if (found.outcome != SecretServiceOutcome::Done) {
        log::error("[app] the desktop's secret service did not give the credential key: {}",
                   found.detail);
        keep_key_file(state, kServiceWithoutKey, found.outcome == SecretServiceOutcome::Locked);
        return;
    }
    auto key = key_of_text(found.secret);
    if (!key) {
        log::error("[app] the desktop's secret service holds no usable credential key under {}",
                   kKeySchemaName);
        keep_key_file(state, kServiceWithoutKey);
        return;
    }
    // A key file left by a move that was cut short goes once it holds the same key; one with
    // another key stays until the store has moved its entries.
    if (auto left = read_key_file(state); left && same_key(*left, *key)) {
        remove_moved_key_file(*state.key_file, *key);
    }
    keep_service_key(state, std::move(*key));
}

/// Settles where the key is kept, whatever the service does: a fetch that throws is one that
/// failed.
void settle_place(State& state, bool may_prompt) noexcept {
    try {
        if (state.service) {
            fetch_from_service(state, may_prompt);
        } else {
            keep_key_file(state, "no secret service on the session bus");
        }
        return;
    } catch (const std::exception& e) {
        try {
            log::error("[app] the credential key could not be fetched: {}", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        keep_key_file(state, kServiceWithoutKey);
    } catch (...) {
        // Nothing settled: the key stays unavailable, and a later key call tries again.
    }
}

void retry_later(const std::shared_ptr<State>& state);
void start_fetch_locked(const std::shared_ptr<State>& state, bool at_once = false);

/// One fetch, then the retry it leaves when the key stays out of reach, or the call of the
/// listener when the key now serves.
void run_fetch(const std::shared_ptr<State>& state) noexcept {
    // The interval runs from the start of a failed fetch: one that waited for the service until
    // its time limit is followed by the next as soon as after one that failed at once.
    const auto started = std::chrono::steady_clock::now();
    bool may_prompt = false;
    {
        std::lock_guard lock(state->mutex);
        may_prompt = std::exchange(state->prompt_allowed, false);
        state->prompting = may_prompt;
    }
    settle_place(*state, may_prompt);
    std::function<void()> reached;
    bool retry = false;
    bool asked_meanwhile = false;
    {
        std::lock_guard lock(state->mutex);
        state->fetching = false;
        state->prompting = false;
        if (state->place != KeyPlace::SecretService) {
            state->last_failure = started;
        }
        retry = state->out_of_reach && !state->closed;
        // The user asked for the key while this fetch ran without a prompt of its own.
        asked_meanwhile = retry && state->prompt_allowed;
        if (asked_meanwhile) {
            start_fetch_locked(state, true);
        }
        if (state->place && !state->out_of_reach) {
            reached = state->on_key_reached;
        }
    }
    state->fetch_ended.notify_all();
    if (retry && !asked_meanwhile) {
        retry_later(state);
    }
    if (reached) {
        try {
            reached();
        } catch (...) {
            // The listener reports its own failures; nothing may end this thread.
        }
    }
}

/// How long one wait for the service's word lasts: a retry notices its UserKey gone within it.
constexpr std::chrono::milliseconds kChangeWatchSlice{1000};
/// How soon after the start of a failed fetch the service's word brings the next one.
constexpr std::chrono::milliseconds kChangeFetchGap{1000};

/// Waits, with the state's mutex held by `lock`, until the retry is due: the interval after the
/// failed fetch's start, or sooner once the service tells of a change (a keyring unlocked
/// elsewhere), or until the UserKey goes.
void wait_for_the_retry(State& state, std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    const auto failed = state.last_failure.value_or(Clock::now());
    auto due = failed + state.retry_interval;
    bool watch = true;
    while (watch && !state.closed && Clock::now() < due) {
        const auto slice = std::min<Clock::duration>(kChangeWatchSlice, due - Clock::now());
        const auto began = Clock::now();
        lock.unlock();
        const auto told = state.service->wait_for_change(
            std::chrono::duration_cast<std::chrono::milliseconds>(slice));
        lock.lock();
        if (told.outcome == SecretServiceOutcome::Done) {
            due = std::max(Clock::now(), failed + kChangeFetchGap);
            watch = false;
        } else if (told.outcome != SecretServiceOutcome::Failed ||
                   Clock::now() - began < slice / 2) {
            // Nothing to watch (no bus), or a watch that ends at once: the interval alone.
            watch = false;
        }
    }
    state.closing.wait_until(lock, due, [&state] { return state.closed; });
}

/// While the key stays out of reach, asks for it again after the retry interval (sooner when the
/// service tells of a change), on a thread of its own, without waiting for a key call; ends when
/// the UserKey goes.
void retry_later(const std::shared_ptr<State>& state) {
    // Without a thread, the next key call after the interval asks again.
    (void)start_detached_thread({"[app]", "the credential key's retry"}, [state] {
        {
            std::unique_lock lock(state->mutex);
            wait_for_the_retry(*state, lock);
            // A key call may have started the fetch meanwhile, or got the key.
            if (state->closed || state->fetching || !state->out_of_reach) {
                return;
            }
            state->fetching = true;
        }
        run_fetch(state);
    });
}

/// Starts a fetch on a thread of its own unless one runs or (unless `at_once`) the last one
/// failed a moment ago. Called with the state's mutex held.
void start_fetch_locked(const std::shared_ptr<State>& state, bool at_once) {
    const auto now = std::chrono::steady_clock::now();
    if (state->fetching ||
        (!at_once && state->last_failure && now - *state->last_failure < state->retry_interval)) {
        return;
    }
    state->fetching = true;
    if (!start_detached_thread({"[app]", "the credential key's fetch"},
                               [state] { run_fetch(state); })) {
        // No thread: this fetch failed, and a later key call tries again.
        state->fetching = false;
        state->last_failure = now;
        state->fetch_ended.notify_all();
    }
}

/// The key file's key for a call (`make`: one that protects). A missing file is made only where
/// it may be; otherwise, with a service, the key is out of reach and the service is asked again.
Protected<SecretBytes> key_file_key(const std::shared_ptr<State>& state,
                                    const std::filesystem::path& secrets_folder, bool make,
                                    std::chrono::milliseconds lock_wait = kFileLockWait) {
    auto file = usable_key_file(*state, secrets_folder);
    if (!file) {
        return tl::unexpected(std::move(file).error());
    }
    auto key = read_user_key(*file);
    if (key || key.error().kind != ProtectionFailureKind::KeyMissing) {
        return key;
    }
    {
        std::lock_guard lock(state->mutex);
        if (!state->may_make_key_file) {
            start_fetch_locked(state);
            return key_failure(state->keyring_locked ? ProtectionFailureKind::KeyLocked
                                                     : ProtectionFailureKind::KeyUnavailable);
        }
    }
    if (!make) {
        return key;
    }
    return read_or_create_user_key(*file, lock_wait);
}

/// The service's key, or none while the key file serves. KeyUnavailable (a fetch started)
/// while no fetch has settled where the key is.
Protected<std::optional<SecretBytes>> service_key(const std::shared_ptr<State>& state) {
    std::lock_guard lock(state->mutex);
    if (!state->place) {
        start_fetch_locked(state);
        return key_failure(state->keyring_locked ? ProtectionFailureKind::KeyLocked
                                                 : ProtectionFailureKind::KeyUnavailable);
    }
    if (*state->place == KeyPlace::SecretService) {
        return std::optional<SecretBytes>(SecretBytes::copy_of(state->key.span()));
    }
    return std::optional<SecretBytes>();
}

}  // namespace

UserKey::UserKey(Result<std::filesystem::path> key_file) : state_(std::make_shared<State>()) {
    state_->key_file = std::move(key_file);
    state_->place = KeyPlace::KeyFile;
    state_->may_make_key_file = true;
}

UserKey::UserKey(Result<std::filesystem::path> key_file, std::shared_ptr<SecretService> service,
                 StoreHoldsEntries holds_entries, std::chrono::milliseconds limit,
                 std::chrono::milliseconds retry_interval)
    : state_(std::make_shared<State>()) {
    state_->key_file = std::move(key_file);
    state_->service = std::move(service);
    state_->holds_entries = std::move(holds_entries);
    state_->limit = limit;
    state_->retry_interval = retry_interval;
    state_->may_make_key_file = state_->service == nullptr;
}

UserKey::~UserKey() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->on_key_reached = nullptr;
    }
    state_->closing.notify_all();
}

void UserKey::fetch(UnlockPrompt prompt) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->place || state_->fetching) {
            return;
        }
        state_->fetching = true;
        state_->prompt_allowed = prompt == UnlockPrompt::Allowed;
    }
    run_fetch(state_);
}

void UserKey::start_fetch(UnlockPrompt prompt) {
    if (!state_->service) {
        fetch();  // nothing to wait for
        return;
    }
    std::lock_guard lock(state_->mutex);
    if (!state_->place && !state_->fetching) {
        state_->prompt_allowed = prompt == UnlockPrompt::Allowed;
        start_fetch_locked(state_);
    }
}

void UserKey::ask_for_key() {
    std::lock_guard lock(state_->mutex);
    const bool key_serves = state_->place && !state_->out_of_reach;
    if (!state_->service || state_->closed || key_serves || state_->prompting) {
        return;
    }
    state_->prompt_allowed = true;
    start_fetch_locked(state_, true);
}

void UserKey::when_key_reached(std::function<void()> listener) {
    std::lock_guard lock(state_->mutex);
    state_->on_key_reached = std::move(listener);
}

bool UserKey::wait_for_fetch(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->fetch_ended.wait_for(lock, limit,
                                 [this] { return state_->place || !state_->fetching; });
    return state_->place.has_value();
}

Protected<SecretBytes> UserKey::key_to_protect(const std::filesystem::path& secrets_folder,
                                               std::chrono::milliseconds lock_wait) {
    auto service = service_key(state_);
    if (!service) {
        return tl::unexpected(std::move(service).error());
    }
    if (*service) {
        return std::move(**service);
    }
    return key_file_key(state_, secrets_folder, true, lock_wait);
}

Protected<std::vector<SecretBytes>> UserKey::keys_to_unprotect(
    const std::filesystem::path& secrets_folder) {
    auto service = service_key(state_);
    if (!service) {
        return tl::unexpected(std::move(service).error());
    }
    std::vector<SecretBytes> keys;
    if (*service) {
        keys.push_back(std::move(**service));
        if (auto move = key_file_move()) {
            keys.push_back(std::move(move->file_key));
        }
        return keys;
    }
    auto file = key_file_key(state_, secrets_folder, false);
    if (!file) {
        return tl::unexpected(std::move(file).error());
    }
    keys.push_back(std::move(*file));
    return keys;
}

std::optional<KeyFileMove> UserKey::key_file_move() {
    SecretBytes service;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->place != KeyPlace::SecretService) {
            return std::nullopt;
        }
        service = SecretBytes::copy_of(state_->key.span());
    }
    auto file = read_key_file(*state_);
    if (!file || same_key(*file, service)) {
        return std::nullopt;
    }
    return KeyFileMove{std::move(*file), std::move(service)};
}

void UserKey::key_file_moved(const SecretBytes& file_key, std::chrono::milliseconds lock_wait) {
    if (auto left = read_key_file(*state_); left && same_key(*left, file_key)) {
        if (!remove_moved_key_file(*state_->key_file, file_key, lock_wait)) {
            return;
        }
        log::info(
            "[app] the credentials protected under the key in {} are now under the desktop's "
            "secret service's key; the key file was removed",
            state_->key_file->string());
    }
}

}  // namespace tsl::platform::data_protection
