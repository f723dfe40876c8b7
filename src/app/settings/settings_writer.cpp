/*
 * Turns the settings records into the JSON text that is stored, without touching the disk.
 * settings_document_text first validates the audio and hotkey sections, puts the normalised values
 * into a copy and hands that to write_document, which emits the sections through one JsonWriter.
 * Window geometries are filtered during the writing instead, so an unusable one is dropped and not
 * reported as an error. The UTF-8 check comes last, once every text has passed through the writer.
 */
#include "app/settings/settings_writer.h"

#include "app/settings/settings_validation.h"
#include "common/json_writer.h"

namespace tsl::app {
namespace {

// Supplies only the value: the caller has just written the key. A geometry out of range is treated
// as absent, not clamped: a width of 0 lies below the smallest usable size of 1, so x, y and
// height are dropped with it.
void write_geometry(JsonWriter& w, const std::optional<WindowGeometry>& geometry) {
    w.optional(usable_geometry(geometry), [&](const WindowGeometry& g) {
        w.object([&] {
            w.key("x").i64(g.x);
            w.key("y").i64(g.y);
            w.key("width").u64(g.width);
            w.key("height").u64(g.height);
        });
    });
}

void write_document(JsonWriter& w, const SettingsRecords& r) {
    w.object([&] {
        w.key("version").u64(kSettingsSchemaVersion);
        w.key("audio").object([&] {
            w.key("inputDevice").optional_string(r.audio.input_device);
            w.key("outputDevice").optional_string(r.audio.output_device);
            w.key("headsetMode").boolean(r.audio.headset_mode);
        });
        w.key("transcription").object([&] {
            w.key("model").string(to_string(r.transcription.model));
        });
        w.key("hotkeys").object([&] {
            w.key("push").optional_string(r.hotkeys.push);
            w.key("pause").optional_string(r.hotkeys.pause);
            w.key("hide").optional_string(r.hotkeys.hide);
            w.key("mode").optional_string(r.hotkeys.mode);
        });
        w.key("window").object([&] {
            w.key("hud");
            write_geometry(w, r.window.hud);
            w.key("full");
            write_geometry(w, r.window.full);
        });
        w.key("provider").object([&] {
            w.key("selectedProvider").string(r.provider.selected_provider);
            // std::map iterates in byte order of the keys.
            w.key("selectedModels").object([&] {
                for (const auto& [provider, model] : r.provider.selected_models) {
                    w.key(provider).string(model);
                }
            });
            if (!r.provider.pending_credential_deletions.empty()) {
                w.key("pendingCredentialDeletions").array([&] {
                    for (const auto& id : r.provider.pending_credential_deletions) {
                        w.string(id);
                    }
                });
            }
        });
    });
}

}  // namespace

Result<std::string> settings_document_text(const SettingsRecords& records) {
    auto audio = validate_audio_preferences(records.audio);
    if (!audio) {
        return tl::unexpected(std::move(audio).error());
    }
    auto hotkeys = validate_hotkey_preferences(records.hotkeys);
    if (!hotkeys) {
        return tl::unexpected(std::move(hotkeys).error());
    }
    // The copy leaves the caller's records untouched. A binding of nothing but white space is
    // already absent here; the transcription, window and provider sections are carried over as
    // given.
    SettingsRecords normalised = records;
    normalised.audio = std::move(*audio);
    normalised.hotkeys = std::move(*hotkeys);

    JsonWriter writer(JsonWriter::Layout::Pretty);
    write_document(writer, normalised);
    // settings.json holds UTF-8 text only: its reader refuses anything else.
    if (writer.wrote_byte_escapes()) {
        return fail("could not serialize the settings: a text is not valid UTF-8");
    }
    return writer.take();
}

}  // namespace tsl::app
