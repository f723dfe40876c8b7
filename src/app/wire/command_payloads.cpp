/*
 * Turns the settings and clock records into JSON objects through a shared JsonWriter. Each record
 * type has its own write_json overload, and the larger payloads call the overloads of the records
 * they contain, so nested objects are written straight into the same output. Keys are spelled out
 * by hand in camelCase, apart from the C++ field names, so renaming a field leaves the JSON as it
 * is while editing a key string changes what readers see.
 */
#include "app/wire/command_payloads.h"

namespace tsl::app {
namespace {

void write_optional_preference(JsonWriter& w, const std::optional<SttPreference>& preference) {
    w.optional(preference, [&](SttPreference p) { w.string(to_string(p)); });
}

// The unqualified write_json call is resolved for each Record when the template is instantiated,
// also by the namespaces of its arguments; this is how device records from another namespace find
// their writer. Elements keep the vector's order, and an empty vector still produces an array.
template <class Record>
void write_array(JsonWriter& w, const std::vector<Record>& records) {
    w.array([&] {
        for (const auto& record : records) {
            write_json(w, record);
        }
    });
}

}  // namespace

void write_json(JsonWriter& w, const AudioSettingsPayload& payload) {
    w.object([&] {
        w.key("devices");
        // A nested value must directly follow its key on the same writer; anything written between
        // the two would break the pairing.
        write_array(w, payload.devices);
        w.key("preferences");
        write_json(w, payload.preferences);
        w.key("issue").optional_string(payload.issue);
        w.key("path").optional_string(payload.path);
    });
}

void write_json(JsonWriter& w, const HotkeyActionSettings& entry) {
    w.object([&] {
        w.key("action").string(entry.action);
        w.key("binding").string(entry.binding);
        w.key("defaultBinding").string(entry.default_binding);
        w.key("globalActive").boolean(entry.global_active);
        w.key("issue").optional_string(entry.issue);
    });
}

void write_json(JsonWriter& w, const HotkeySettingsPayload& payload) {
    w.object([&] {
        w.key("actions");
        write_array(w, payload.actions);
        w.key("sessionLive").boolean(payload.session_live);
    });
}

void write_json(JsonWriter& w, const HardwareProfile& hardware) {
    w.object([&] {
        w.key("physicalCores").u64(hardware.physical_cores);
        w.key("logicalCores").u64(hardware.logical_cores);
        // Sent as a plain count of bytes; any conversion to larger units is left to the reader.
        w.key("totalMemoryBytes").u64(hardware.total_memory_bytes);
        w.key("sse42").boolean(hardware.sse42);
        w.key("avx2").boolean(hardware.avx2);
        w.key("fma").boolean(hardware.fma);
        w.key("f16c").boolean(hardware.f16c);
        w.key("bmi2").boolean(hardware.bmi2);
    });
}

void write_json(JsonWriter& w, const ModelCatalogEntry& entry) {
    w.object([&] {
        w.key("id").string(to_string(entry.id));
        w.key("name").string(entry.name);
        w.key("tier").string(to_string(entry.tier));
        w.key("qualification").string(entry.qualification);
    });
}

void write_json(JsonWriter& w, const ModelAvailability& entry) {
    w.object([&] {
        w.key("model").string(to_string(entry.model));
        w.key("available").boolean(entry.available);
        // Written whatever the value of available is; the two fields are not checked against each
        // other here.
        w.key("reason").optional_string(entry.reason);
    });
}

void write_json(JsonWriter& w, const SttSettingsPayload& payload) {
    w.object([&] {
        w.key("requested").string(to_string(payload.requested));
        w.key("recommended").string(to_string(payload.recommended));
        w.key("effective");
        // The key is already out at this point, so an absent preference still has to go through
        // the writer's optional call and cannot simply be skipped.
        write_optional_preference(w, payload.effective);
        w.key("active");
        write_optional_preference(w, payload.active);
        w.key("fallbackReason").optional_string(payload.fallback_reason);
        w.key("issue").optional_string(payload.issue);
        w.key("hardware");
        write_json(w, payload.hardware);
        w.key("catalog");
        write_array(w, payload.catalog);
        w.key("availability");
        // Catalogue and availability go out as separate arrays. Nothing here checks that they
        // cover the same models or share an order, so entries should be matched by "id" and
        // "model", not by position.
        write_array(w, payload.availability);
        w.key("canChange").boolean(payload.can_change);
        // Unlike "effective" and "active", this key is left out altogether when there is no value,
        // so key and value must stay together inside the condition.
        if (payload.running_engine) {
            w.key("runningEngine").string(to_string(*payload.running_engine));
        }
    });
}

void write_json(JsonWriter& w, const NativeClockSample& sample) {
    w.object([&] { w.key("monotonicNs").u64(sample.monotonic_ns); });
}

}  // namespace tsl::app

// The device records are the audio-device layer's own; their writers sit in its namespace so
// that the writers' lookup finds them.
namespace tsl::audio_devices {

// AudioSettingsPayload embeds this object under "preferences". Both device names are optional,
// while headsetMode is a plain flag.
void write_json(JsonWriter& w, const AudioPreferences& preferences) {
    w.object([&] {
        w.key("inputDevice").optional_string(preferences.input_device);
        w.key("outputDevice").optional_string(preferences.output_device);
        w.key("headsetMode").boolean(preferences.headset_mode);
    });
}

void write_json(JsonWriter& w, const AudioDeviceInfo& device) {
    w.object([&] {
        w.key("name").string(device.name);
        w.key("kind").string(to_string(device.kind));
        w.key("isDefault").boolean(device.is_default);
        // The callback's parameter is 32 bits wide and widens to the writer's 64-bit call without
        // loss.
        w.key("sampleRate").optional(device.sample_rate, [&](std::uint32_t hz) { w.u64(hz); });
    });
}

}  // namespace tsl::audio_devices
