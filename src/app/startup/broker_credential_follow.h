#pragma once
// The bundled broker's launch record for the active provider, and the broker following the user's
// key: a broker started without the active provider's stored credential because the key's fetch
// had not got the key (the desktop's keyring locked, slow or not on the bus yet) is started again
// with it once a fetch gets the key, through the same replacement a provider switch uses, once,
// under the "provider hand-off" lock. Thread-safe: the launch-record source runs on the broker's
// start and watch threads, the follow-up on the key's fetch thread.
#include "app/app_handle.h"
#include "broker/broker_start_thread.h"
#include "platform/data_protection/user_key.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace tsl::app {

/// Whether the broker was last started without the active provider's stored credential. Its
/// mutex orders that start's read of the credential against the end of a fetch, so that a
/// fetch that ends meanwhile is never missed.
struct BrokerCredentialFollow {
    std::mutex mutex;
    bool started_without_credential = false;
};

/// The launch record of the provider active when it is called: for a provider that takes a
/// credential, it first waits for the key's fetch (at most `key_wait`), and a record without the
/// stored credential is noted in `follow`. Without the application, the offline mock.
broker::BrokerLaunchSpecSource active_provider_launch_spec(
    std::weak_ptr<AppHandle> app, std::shared_ptr<platform::data_protection::UserKey> user_key,
    std::shared_ptr<BrokerCredentialFollow> follow,
    std::chrono::milliseconds key_wait = platform::data_protection::kSecretServiceLimit);

/// From now on, each fetch of `user_key` that gets the key starts the broker again for the active
/// provider with its stored credential when the last start went without it: printing "[app] the
/// credential key is here; starting the broker again with the stored credential", replacing
/// the running broker as a provider switch does (the old one keeps running until the new one is
/// ready) and printing why when that fails.
void follow_the_credential_key(std::weak_ptr<AppHandle> app,
                               platform::data_protection::UserKey& user_key,
                               std::shared_ptr<BrokerCredentialFollow> follow,
                               broker::BrokerStartOptions options = {});

}  // namespace tsl::app
