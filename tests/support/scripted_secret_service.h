#pragma once
// A Secret Service that answers as its script says and keeps what it is given, for the tests of
// the user's key and of the credential store over it. Thread-safe.
#include "platform/data_protection/secret_service.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tsl::test {

class ScriptedSecretService final : public platform::data_protection::SecretService {
public:
    using Outcome = platform::data_protection::SecretServiceOutcome;
    using Answer = platform::data_protection::SecretServiceAnswer;

    Outcome reach_outcome = Outcome::Done;
    /// Lookups fail with this outcome instead of answering from the item.
    std::optional<Outcome> lookup_failure;
    /// Lookups throw instead of answering.
    bool lookup_throws = false;
    bool store_fails = false;
    /// What a lookup after a store gives instead of the item (a service that gives back
    /// another key than it was given).
    std::optional<std::string> after_store;
    std::optional<std::string> item;
    int stores = 0;
    /// The item is in a locked keyring: lookups answer Locked, stores too while it is set (the
    /// default collection is that keyring), until an unlock the script lets succeed.
    bool locked = false;
    /// What the user does with an unlock prompt: unlock (true) or decline (false).
    bool unlock_succeeds = false;
    /// Holds every unlock prompt until release_prompt() (the user has not answered yet).
    bool hold_prompts = false;
    int prompts = 0;
    /// When each lookup began.
    std::vector<std::chrono::steady_clock::time_point> lookup_times;

    /// Holds every lookup until release() while set.
    bool hold_lookups = false;

    void release() {
        std::lock_guard lock(mutex_);
        hold_lookups = false;
        released_.notify_all();
    }

    void release_prompt() {
        std::lock_guard lock(mutex_);
        hold_prompts = false;
        released_.notify_all();
    }

    int prompts_raised() {
        std::lock_guard lock(mutex_);
        return prompts;
    }

    std::vector<std::chrono::steady_clock::time_point> lookups_begun() {
        std::lock_guard lock(mutex_);
        return lookup_times;
    }

    /// Changes the script while a fetch may run.
    template <class Change>
    void change(const Change& how) {
        std::lock_guard lock(mutex_);
        how(*this);
    }

    Answer reach(std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        return {reach_outcome, {}, reach_outcome == Outcome::Done ? "" : "scripted"};
    }

    Answer lookup_key(std::chrono::milliseconds) override {
        std::unique_lock lock(mutex_);
        lookup_times.push_back(std::chrono::steady_clock::now());
        released_.wait(lock, [this] { return !hold_lookups; });
        if (lookup_throws) {
            throw std::runtime_error("scripted throw");
        }
        if (lookup_failure) {
            return {*lookup_failure, {}, "scripted"};
        }
        if (locked && item) {
            return {Outcome::Locked, {}, "scripted: locked"};
        }
        const auto& text = stores > 0 && after_store ? after_store : item;
        if (!text) {
            return {Outcome::NotFound, {}, {}};
        }
        return {Outcome::Done, SecretBytes::copy_of(*text), {}};
    }

    Answer unlock_key(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        ++prompts;
        if (!released_.wait_for(lock, limit, [this] { return !hold_prompts; })) {
            return {Outcome::Locked, {}, "scripted: the prompt is still up"};
        }
        if (!unlock_succeeds) {
            return {Outcome::Locked, {}, "scripted: declined"};
        }
        locked = false;
        return {Outcome::Done, {}, {}};
    }

    /// How many waits for a change have begun.
    int watches_begun() {
        std::lock_guard lock(mutex_);
        return watches_;
    }

    /// A change the service tells of: wakes a wait_for_change.
    void tell_of_a_change() {
        std::lock_guard lock(mutex_);
        ++changes_;
        released_.notify_all();
    }

    Answer wait_for_change(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        ++watches_;
        const int seen = changes_;
        if (released_.wait_for(lock, limit, [&] { return changes_ != seen; })) {
            return {Outcome::Done, {}, {}};
        }
        return {Outcome::Failed, {}, "scripted: no change"};
    }

    Answer store_key(const SecretBytes& secret, std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        ++stores;
        if (item) {
            return {Outcome::Failed, {}, "scripted: an item is already there"};
        }
        if (locked) {
            return {Outcome::Locked, {}, "scripted: locked"};
        }
        if (store_fails) {
            return {Outcome::Failed, {}, "scripted"};
        }
        item = std::string(secret.view());
        return {Outcome::Done, {}, {}};
    }

private:
    int changes_ = 0;
    int watches_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
};

}  // namespace tsl::test
