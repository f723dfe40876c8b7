#include "app/startup/broker_credential_follow.h"

#include "app/app_state.h"
#include "broker/broker_state.h"
#include "common/log.h"
#include "provider/provider_catalogue.h"
#include "provider/provider_state.h"

#include <utility>
#include <variant>

namespace tsl::app {
namespace {

/// The active provider's catalogue row when it takes a credential; none otherwise.
const provider::ProviderCatalogEntry* credential_taking_provider(
    provider::ProviderState& providers) {
    const provider::ProviderCatalogEntry* entry =
        provider::find_provider(providers.active_provider_id());
    return entry != nullptr && entry->credential_required ? entry : nullptr;
}

/// The active provider's launch record with its stored credential; when that cannot be read (the
/// key out of reach, a damaged store), the provider alone, and `without` set when it takes one.
broker::BrokerLaunchSpec launch_spec_for_active_provider(AppHandle& app, bool& without) {
    without = false;
    const auto providers = app.state<provider::ProviderState>();
    if (!providers) {
        return broker::BrokerLaunchSpec{std::string(provider::kMockProviderId), std::nullopt,
                                        std::nullopt};
    }
    auto spec = providers->broker_launch_spec(providers->active_provider_id(), std::nullopt);
    if (spec) {
        return std::move(*spec);
    }
    log::error("[app] provider credential unavailable: {}", render_joined(spec.error()));
    // Read again: the failed attempt may have run while the selection changed.
    without = credential_taking_provider(*providers) != nullptr;
    return broker::BrokerLaunchSpec{providers->active_provider_id(), std::nullopt, std::nullopt};
}

/// Under the "provider hand-off" lock, so that no provider switch runs meanwhile: replaces the
/// broker by one for the active provider with its stored credential, when it has one now.
void start_again_with_the_credential(AppHandle& app, const broker::BrokerStartOptions& options) {
    const auto app_state = app.state<AppState>();
    const auto providers = app.state<provider::ProviderState>();
    const auto brokers = app.state<broker::BrokerState>();
    if (!app_state || !providers || !brokers) {
        return;
    }
    auto handoff = app_state->provider_handoff_lock.lock();
    if (!handoff) {
        log::error("[app] the broker was not started again with the stored credential: {}",
                   render_joined(handoff.error()));
        return;
    }
    if (brokers->stop_asked() || credential_taking_provider(*providers) == nullptr) {
        return;
    }
    auto spec = providers->broker_launch_spec(providers->active_provider_id(), std::nullopt);
    if (!spec || !spec->credential) {
        // Still none that can be read: the broker keeps running as it was started.
        return;
    }
    log::info(
        "[app] the credential key is here; starting the broker again with the stored "
        "credential");
    const broker::ReplaceOutcome outcome =
        broker::replace_broker(*brokers, std::move(*spec), options);
    if (const auto* failure = std::get_if<std::string>(&outcome)) {
        log::error("[app] the broker was not started again with the stored credential: {}",
                   *failure);
    }
}

}  // namespace

broker::BrokerLaunchSpecSource active_provider_launch_spec(
    std::weak_ptr<AppHandle> app, std::shared_ptr<platform::data_protection::UserKey> user_key,
    std::shared_ptr<BrokerCredentialFollow> follow, std::chrono::milliseconds key_wait) {
    return [app = std::move(app), user_key = std::move(user_key), follow = std::move(follow),
            key_wait] {
        const auto alive = app.lock();
        if (!alive) {
            return broker::BrokerLaunchSpec{std::string(provider::kMockProviderId), std::nullopt,
                                            std::nullopt};
        }
        const auto providers = alive->state<provider::ProviderState>();
        if (user_key && providers && credential_taking_provider(*providers)) {
            user_key->wait_for_fetch(key_wait);
        }
        std::lock_guard lock(follow->mutex);
        bool without = false;
        broker::BrokerLaunchSpec spec = launch_spec_for_active_provider(*alive, without);
        follow->started_without_credential = without;
        return spec;
    };
}

void follow_the_credential_key(std::weak_ptr<AppHandle> app,
                               platform::data_protection::UserKey& user_key,
                               std::shared_ptr<BrokerCredentialFollow> follow,
                               broker::BrokerStartOptions options) {
    user_key.when_key_reached(
        [app = std::move(app), follow = std::move(follow), options = std::move(options)] {
            {
                std::lock_guard lock(follow->mutex);
                if (!std::exchange(follow->started_without_credential, false)) {
                    return;
                }
            }
            if (const auto alive = app.lock()) {
                start_again_with_the_credential(*alive, options);
            }
        });
}

}  // namespace tsl::app
