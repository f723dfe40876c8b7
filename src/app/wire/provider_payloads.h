#pragma once
// The provider status record the page draws its provider section and provider chip from, with
// the one writer of its compact JSON form (keys in declaration order, absent values as null and
// never omitted). Pure values and functions, thread-safe.
#include "common/json_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsl::app {

struct ProviderModelAvailability {
    std::string id;
    std::string display_name;
    std::string detail;
};

struct ProviderAvailability {
    std::string id;
    std::string display_name;
    bool external_data = false;
    bool credential_required = false;
    std::string tier;
    bool implemented = false;
    bool has_credential = false;
    bool active = false;
    std::optional<std::string> selected_model;
    std::vector<ProviderModelAvailability> models;
    /// A credential is stored, but the key that opens it waits for the desktop's keyring (so
    /// `has_credential` is false for now).
    bool credential_awaiting_keyring = false;
    /// Of those, the keyring holds the key and is locked (its unlock prompt declined or not
    /// answered yet).
    bool credential_keyring_locked = false;
};

struct ProviderStatusPayload {
    std::string active_provider;
    std::string active_display_name;
    bool active_external_data = false;
    std::optional<std::string> active_model_id;
    std::optional<std::string> active_model_display_name;
    bool can_change = false;
    bool can_reconfigure_active = false;
    bool can_edit_credential = false;
    /// The pending provider hand-off; none when nothing is pending (0 is never sent).
    std::optional<std::uint64_t> handoff_generation;
    /// One entry per catalogue row, in catalogue order.
    std::vector<ProviderAvailability> providers;
};

void write_json(JsonWriter& w, const ProviderModelAvailability& model);
void write_json(JsonWriter& w, const ProviderAvailability& entry);
void write_json(JsonWriter& w, const ProviderStatusPayload& payload);

}  // namespace tsl::app
