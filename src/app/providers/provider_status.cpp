/*
 * Turns one read of the provider state plus the provider catalogue into the status record the page
 * gets. The active provider's fields and the per-provider rows come from the same read, so the
 * selection, models and credential presence in one answer agree with each other. The caller hands
 * in the session predicates; the outermost function computes them, runs the build, and then adds
 * the pending hand-off generation to a successful result.
 */
#include "app/providers/provider_status.h"

#include "app/capture_state/capture_state_publisher.h"

namespace tsl::app {
namespace {

// Copies the id, name and detail of each catalogue model into strings the payload owns, in
// catalogue order.
std::vector<ProviderModelAvailability> models_of(const provider::ProviderCatalogEntry& row) {
    std::vector<ProviderModelAvailability> models;
    models.reserve(row.models.size());
    for (const provider::ProviderModel& model : row.models) {
        models.push_back(
            {std::string(model.id), std::string(model.display_name), std::string(model.detail)});
    }
    return models;
}

}  // namespace

ProviderAvailability provider_status_entry(const provider::ProviderState::StatusRead& read,
                                           const provider::ProviderCatalogEntry& row) {
    // A store that cannot be read (or is not installed yet) only hides the credential; one whose
    // key waits for the keyring says so.
    using Presence = provider::ProviderState::CredentialPresence;
    // A provider missing from the presence map counts as NotStored, so its row still appears,
    // without a credential.
    const auto found = read.presence.find(row.id);
    const Presence presence = found == read.presence.end() ? Presence::NotStored : found->second;
    // The initializer is positional, so its order must follow the fields of ProviderAvailability.
    // The last two flags overlap: KeyOutOfReach gives true and false, KeyringLocked gives true and
    // true, and both leave the "stored" flag false.
    return ProviderAvailability{
        std::string(row.id),
        std::string(row.display_name),
        row.external_data,
        row.credential_required,
        std::string(row.tier),
        row.implemented,
        presence == Presence::Stored,
        row.id == read.preferences.selected_provider,
        provider::selected_model_in(read.preferences, row),
        models_of(row),
        presence == Presence::KeyOutOfReach || presence == Presence::KeyringLocked,
        presence == Presence::KeyringLocked};
}

Result<ProviderStatusPayload> build_provider_status(provider::ProviderState& providers,
                                                    bool can_change, bool can_reconfigure_active,
                                                    bool can_edit_credential) {
    // Read on the window's thread: another operation may hold the state, or another process a
    // lock, only a moment before the status answers without them.
    auto read = providers.read_for_status(kWindowThreadLockWait);
    if (!read) {
        return tl::unexpected(std::move(read).error());
    }
    // A reference into `read`, which must therefore stay alive and unmoved until the payload has
    // copied the id.
    const std::string& active_id = read->preferences.selected_provider;
    const provider::ProviderCatalogEntry* active = provider::find_provider(active_id);
    if (active == nullptr) {
        return fail("unknown provider selection");
    }
    std::optional<std::string> active_model =
        provider::selected_model_in(read->preferences, *active);
    // Stays empty when no model is selected or the catalogue does not know the selected id; in the
    // second case the payload still carries the id without a name.
    std::optional<std::string> active_model_name;
    if (active_model) {
        if (const auto* model = provider::find_catalogue_model(active_id, *active_model)) {
            active_model_name = std::string(model->display_name);
        }
    }
    // Also positional. The hand-off generation starts as none and the provider list empty; the
    // loop below fills the list.
    ProviderStatusPayload payload{active_id,
                                  std::string(active->display_name),
                                  active->external_data,
                                  std::move(active_model),
                                  std::move(active_model_name),
                                  can_change,
                                  can_reconfigure_active,
                                  can_edit_credential,
                                  std::nullopt,
                                  {}};
    for (const provider::ProviderCatalogEntry& row : provider::provider_catalogue()) {
        payload.providers.push_back(provider_status_entry(*read, row));
    }
    return payload;
}

Result<ProviderStatusPayload> current_provider_status(const AppState& state,
                                                      provider::ProviderState& providers) {
    const bool can_change = provider_change_allowed(state);
    const bool can_reconfigure = provider_reconfigure_allowed(state);
    const bool can_edit = credential_edit_allowed(state);
    auto payload = build_provider_status(providers, can_change, can_reconfigure, can_edit);
    if (payload) {
        // Loaded once, so the value tested against 0 is the value sent even if another thread
        // changes it meanwhile.
        if (const std::uint64_t pending = state.pending_handoff_generation.load(); pending != 0) {
            payload->handoff_generation = pending;
        }
    }
    return payload;
}

}  // namespace tsl::app
