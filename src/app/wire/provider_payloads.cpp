/*
 * Writes the provider status as one nested JSON object. The status writer emits the fields about
 * the active provider and then an array whose elements come from the provider entry writer, which
 * in turn nests its models in the same way. All three work on the same JsonWriter, so the order of
 * the calls is the order of the output.
 */
#include "app/wire/provider_payloads.h"

namespace tsl::app {

void write_json(JsonWriter& w, const ProviderModelAvailability& model) {
    w.object([&] {
        w.key("id").string(model.id);
        w.key("displayName").string(model.display_name);
        w.key("detail").string(model.detail);
    });
}

void write_json(JsonWriter& w, const ProviderAvailability& entry) {
    w.object([&] {
        w.key("id").string(entry.id);
        w.key("displayName").string(entry.display_name);
        w.key("externalData").boolean(entry.external_data);
        w.key("credentialRequired").boolean(entry.credential_required);
        w.key("tier").string(entry.tier);
        w.key("implemented").boolean(entry.implemented);
        w.key("hasCredential").boolean(entry.has_credential);
        w.key("active").boolean(entry.active);
        w.key("selectedModel").optional_string(entry.selected_model);
        // Model objects carry no key of their own because they are array elements. A provider
        // without models still gets an array, not null.
        w.key("models").array([&] {
            for (const auto& model : entry.models) {
                write_json(w, model);
            }
        });
        // These two follow the models because keys keep declaration order; a new field needs the
        // same position in the struct and here.
        w.key("credentialAwaitingKeyring").boolean(entry.credential_awaiting_keyring);
        w.key("credentialKeyringLocked").boolean(entry.credential_keyring_locked);
    });
}

void write_json(JsonWriter& w, const ProviderStatusPayload& payload) {
    w.object([&] {
        w.key("activeProvider").string(payload.active_provider);
        w.key("activeDisplayName").string(payload.active_display_name);
        w.key("activeExternalData").boolean(payload.active_external_data);
        w.key("activeModelId").optional_string(payload.active_model_id);
        w.key("activeModelDisplayName").optional_string(payload.active_model_display_name);
        w.key("canChange").boolean(payload.can_change);
        w.key("canReconfigureActive").boolean(payload.can_reconfigure_active);
        w.key("canEditCredential").boolean(payload.can_edit_credential);
        // Only the optional's emptiness produces null. A contained 0 is not filtered here, so
        // whoever fills the record must leave the field empty when no hand-off is pending.
        w.key("handoffGeneration").optional(payload.handoff_generation, [&](std::uint64_t g) {
            w.u64(g);
        });
        w.key("providers").array([&] {
            for (const auto& entry : payload.providers) {
                write_json(w, entry);
            }
        });
    });
}

}  // namespace tsl::app
