#include "app/providers/provider_operations.h"

#include "app/capture_state/capture_state_publisher.h"
#include "app/providers/provider_status.h"
#include "common/secret_bytes.h"
#include "common/text.h"

#include <algorithm>

namespace tsl::app {
namespace {

/// C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8).
bool holds_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

/// Wipes the page's copy of the credential however the save ends.
struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() { wipe_secret(text); }
};

}  // namespace

Status save_provider_credential(const AppState& state, provider::ProviderState& providers,
                                std::string_view provider_id, std::string& credential) {
    const WipeOnExit wipe{credential};
    if (!credential_edit_allowed(state)) {
        return fail("provider credentials can be saved only before listening or while paused");
    }
    // A line break or a blank copied along with the key can never be part of it.
    const std::string_view key = trim(credential);
    if (key.empty()) {
        return fail("the provider credential cannot be empty");
    }
    if (holds_control_character(key)) {
        return fail("the provider credential cannot contain control characters");
    }
    // Made on the window's thread: a lock another process holds may only hold it a moment.
    return providers.save_credential(provider_id, key, kWindowThreadLockWait);
}

Result<ProviderStatusPayload> activate_provider_worker(const ProviderSwitchTarget& target,
                                                       std::string_view provider_id,
                                                       std::optional<std::string_view> model_id) {
    auto handoff = target.app.provider_handoff_lock.lock();
    if (!handoff) {
        return tl::unexpected(std::move(handoff).error());
    }
    if (capture_state_snapshot(target.app).state == CaptureState::Paused) {
        // Stays pending when the switch fails: the page reconnects to the kept broker and
        // acknowledges it all the same.
        target.app.pending_handoff_generation.exchange(target.app.handoff_counter.fetch_add(1) + 1);
    }
    if (auto switched = switch_provider(target, provider_id, model_id); !switched) {
        return tl::unexpected(std::move(switched).error());
    }
    return current_provider_status(target.app, target.providers);
}

Result<ProviderStatusPayload> remove_provider_credential_worker(const ProviderSwitchTarget& target,
                                                                std::string_view provider_id) {
    auto handoff = target.app.provider_handoff_lock.lock();
    if (!handoff) {
        return tl::unexpected(std::move(handoff).error());
    }
    if (!no_listening_session(target.app)) {
        return fail("provider credentials can be removed only outside a listening session");
    }
    if (auto removed = remove_credential_falling_back(target, provider_id); !removed) {
        return tl::unexpected(std::move(removed).error());
    }
    return current_provider_status(target.app, target.providers);
}

Status complete_provider_handoff(AppState& state, std::uint64_t generation) {
    std::uint64_t pending = state.pending_handoff_generation.load();
    if (pending == 0) {
        return {};
    }
    if (pending != generation) {
        return fail("provider hand-off acknowledgement is stale");
    }
    if (capture_state_snapshot(state).state == CaptureState::Running) {
        return fail("provider hand-off cannot complete while capture is running");
    }
    // A newer hand-off started since the read above must not be cleared by this late answer.
    if (!state.pending_handoff_generation.compare_exchange_strong(pending, 0)) {
        return fail("provider hand-off acknowledgement is stale");
    }
    return {};
}

}  // namespace tsl::app
