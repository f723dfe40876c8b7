/*
 * Moves the program from one provider to another in steps that can be undone: check the session,
 * the catalogue and the credential, build the launch record, save the choice, then replace the
 * broker. Nothing is saved until the checks and the launch record have succeeded, and a failed
 * replacement puts back the preferences that saving returned. Removing the active provider's
 * credential goes through the same switch, to the offline mock, before the deletion.
 */
#include "app/providers/provider_switch.h"

#include "app/capture_state/capture_state_publisher.h"
#include "provider/provider_catalogue.h"

#include <fmt/format.h>

namespace tsl::app {
namespace {

using provider::kMockProviderId;

Error no_credential(const provider::ProviderCatalogEntry& entry) {
    return Error(
        fmt::format("{} is selected but no customer credential is saved", entry.display_name));
}

/// The session guard: a change of provider needs provider_change_allowed, the same provider
/// applied again provider_reconfigure_allowed.
Status check_session(const AppState& app, bool same_provider) {
    if (!same_provider && !provider_change_allowed(app)) {
        return fail("provider changes are available only when no listening session is active");
    }
    if (same_provider && !provider_reconfigure_allowed(app)) {
        return fail(
            "active provider settings can be applied only before listening or while paused");
    }
    return {};
}

/// The broker replacement's failure text, none when the new broker took over.
std::optional<std::string> replace_failure(broker::ReplaceOutcome outcome) {
    // Monostate means success. A refusal carries no text of its own and gets a fixed one; what
    // remains is the failure string, moved out of the outcome.
    if (std::holds_alternative<std::monostate>(outcome)) {
        return std::nullopt;
    }
    if (std::holds_alternative<broker::ReplaceRefusal>(outcome)) {
        return std::string("provider changes require the bundled local broker");
    }
    return std::get<std::string>(std::move(outcome));
}

}  // namespace

Status switch_provider(const ProviderSwitchTarget& target, std::string_view provider_id,
                       std::optional<std::string_view> model_id) {
    provider::ProviderState& providers = target.providers;
    // Read before anything is saved; applying the active provider again, perhaps with another
    // model, takes the reconfigure rule instead of the change rule.
    const std::string previous_id = providers.active_provider_id();
    if (auto allowed = check_session(target.app, provider_id == previous_id); !allowed) {
        return allowed;
    }
    const provider::ProviderCatalogEntry* entry = provider::find_provider(provider_id);
    if (entry == nullptr) {
        return fail("unknown provider selection");
    }
    if (entry->credential_required) {
        // Two different failures: the lookup itself can fail, which passes on its own error, or it
        // can succeed and answer false, which gives the "no customer credential" text.
        auto stored = providers.has_credential(provider_id);
        if (!stored) {
            return tl::unexpected(std::move(stored).error());
        }
        if (!*stored) {
            return tl::unexpected(no_credential(*entry));
        }
    }
    // Built before the choice is saved, so a failure here returns with the old selection still in
    // place.
    auto spec = providers.broker_launch_spec(provider_id, model_id);
    if (!spec) {
        return tl::unexpected(std::move(spec).error());
    }
    if (entry->credential_required && !spec->credential) {
        return tl::unexpected(no_credential(*entry));  // removed since the check above
    }
    // From here the new choice is in the settings file and in memory.
    auto previous = providers.select_provider(provider_id, model_id);
    if (!previous) {
        return tl::unexpected(std::move(previous).error());
    }

    // A value in `failure` means the new broker did not take over. The launch record is moved into
    // the call and cannot be used afterwards.
    if (auto failure = replace_failure(
            broker::replace_broker(target.brokers, std::move(*spec), target.start_options))) {
        // `previous` is moved from here, which is sound because both paths in this block return;
        // the check of the old provider further down runs only when no rollback happened.
        if (auto restored = providers.restore_provider_preferences(std::move(*previous));
            !restored) {
            return fail(fmt::format("provider switch failed and could not be rolled back: {}; {}",
                                    *failure, render_joined(restored.error())));
        }
        return fail(std::move(*failure));
    }

    // While a session is paused the queued deletion waits for its end.
    if (provider_id == kMockProviderId && previous->selected_provider != kMockProviderId &&
        no_listening_session(target.app)) {
        if (auto deleted = providers.process_pending_credential_deletions(); !deleted) {
            return fail(fmt::format(
                "Offline Mock is active, but the previous credential could not be removed: {}",
                render_joined(deleted.error())));
        }
    }
    return {};
}

Status remove_credential_falling_back(const ProviderSwitchTarget& target,
                                      std::string_view provider_id) {
    if (provider_id == target.providers.active_provider_id()) {
        // An error from the switch returns before delete_credential, including the one reported
        // after the mock has already taken over.
        if (auto fell_back = switch_provider(target, kMockProviderId, std::nullopt); !fell_back) {
            return fell_back;
        }
    }
    return target.providers.delete_credential(provider_id);
}

}  // namespace tsl::app
