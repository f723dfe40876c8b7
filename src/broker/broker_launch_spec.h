#pragma once
// What one broker start needs: the provider, its credential and its model. The credential is a
// secret: it is never logged, and its bytes are overwritten with zeros before they are released,
// also those a move leaves behind. Move-only; one owner at a time.
#include "common/secret_bytes.h"

#include <optional>
#include <string>
#include <utility>

namespace tsl::broker {

struct BrokerLaunchSpec {
    std::string provider;
    std::optional<std::string> credential;
    std::optional<std::string> model;

    BrokerLaunchSpec(std::string provider_id, std::optional<std::string> secret,
                     std::optional<std::string> model_id)
        : provider(std::move(provider_id)), model(std::move(model_id)) {
        take_credential(secret);
    }
    BrokerLaunchSpec(BrokerLaunchSpec&& other) noexcept
        : provider(std::move(other.provider)), model(std::move(other.model)) {
        take_credential(other.credential);
    }
    BrokerLaunchSpec& operator=(BrokerLaunchSpec&& other) noexcept {
        if (this != &other) {
            wipe();
            provider = std::move(other.provider);
            model = std::move(other.model);
            take_credential(other.credential);
        }
        return *this;
    }
    BrokerLaunchSpec(const BrokerLaunchSpec&) = delete;
    BrokerLaunchSpec& operator=(const BrokerLaunchSpec&) = delete;
    ~BrokerLaunchSpec() { wipe(); }

    /// Clears the credential now.
    void wipe() {
        if (credential) {
            wipe_secret(*credential);
            credential.reset();
        }
    }

private:
    /// Copies the secret in, then wipes the source (a move of a short string copies its bytes).
    void take_credential(std::optional<std::string>& source) {
        if (source) {
            credential.emplace(*source);
            wipe_secret(*source);
            source.reset();
        }
    }
};

}  // namespace tsl::broker
