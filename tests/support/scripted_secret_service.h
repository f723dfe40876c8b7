#pragma once
// A Secret Service that answers as its script says and keeps what it is given, for the tests of
// the user's key and of the credential store over it. Thread-safe.
#include "platform/data_protection/secret_service.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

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

    /// Holds every lookup until release() while set.
    bool hold_lookups = false;

    void release() {
        std::lock_guard lock(mutex_);
        hold_lookups = false;
        released_.notify_all();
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
        released_.wait(lock, [this] { return !hold_lookups; });
        if (lookup_throws) {
            throw std::runtime_error("scripted throw");
        }
        if (lookup_failure) {
            return {*lookup_failure, {}, "scripted"};
        }
        const auto& text = stores > 0 && after_store ? after_store : item;
        if (!text) {
            return {Outcome::NotFound, {}, {}};
        }
        return {Outcome::Done, SecretBytes::copy_of(*text), {}};
    }

    Answer store_key(const SecretBytes& secret, std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        ++stores;
        if (store_fails) {
            return {Outcome::Failed, {}, "scripted"};
        }
        item = std::string(secret.view());
        return {Outcome::Done, {}, {}};
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
};

}  // namespace tsl::test
