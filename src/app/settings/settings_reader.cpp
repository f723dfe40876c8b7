/*
 * Reads the bytes of a settings file in two stages. The first is all or nothing: bad UTF-8, bad
 * JSON or a wrongly typed value outside the window section gives default records flagged
 * unreadable. In the second nothing fails any more: the sections are checked one after another,
 * what does not hold is reset, and remarks gather in one Notes object whose joined text becomes
 * the issue.
 */
#include "app/settings/settings_reader.h"

#include "app/settings/settings_json_records.h"
#include "app/settings/settings_validation.h"
#include "common/text.h"
#include "provider/provider_catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tsl::app {
namespace {

// Stays without a value until the first note, so a load with no remarks has no issue rather than
// an empty one.
class Notes {
public:
    void add(std::string_view note) {
        text_ = text_ ? fmt::format("{}; {}", *text_, note) : std::string(note);
    }
    // Call it once, after the last add: moving out of the optional leaves it holding a moved-from
    // string, not empty.
    std::optional<std::string> take() { return std::move(text_); }

private:
    std::optional<std::string> text_;
};

LoadedSettings flagged_unreadable(std::string issue) {
    LoadedSettings loaded;
    loaded.issue = std::move(issue);
    loaded.unreadable = true;
    return loaded;
}

void check_version(const std::optional<std::uint32_t>& version, Notes& notes) {
    if (!version) {
        // The remarks do not change how the file is read. Version 3 is noted as "file 3, this
        // build 2" and then read by the same rules. The accepted numbers are literals, so raising
        // kSettingsSchemaVersion does not widen them.
        notes.add("no schema version — read as version 1");
    } else if (*version != 1 && *version != 2) {
        notes.add(
            fmt::format("written by a different version of Tessaline (file {}, this build {})",
                        *version, kSettingsSchemaVersion));
    }
}

// Unlike validate_hotkey_preferences, which stops at the first error, this drops only the failing
// bindings; they stay at none, the default binding.
HotkeyPreferences validate_each_binding(const HotkeyPreferences& hotkeys, Notes& notes) {
    HotkeyPreferences kept;
    std::vector<std::string> failures;
    for (const LabelledBinding& entry : kLabelledBindings) {
        auto binding = validate_binding(entry.label, hotkeys.*entry.field);
        if (binding) {
            kept.*entry.field = std::move(*binding);
        } else {
            failures.push_back(binding.error().message());
        }
    }
    if (!failures.empty()) {
        notes.add(fmt::format("{}", fmt::join(failures, "; ")));
    }
    return kept;
}

/// Checks the section against the provider catalogue: an unknown selection becomes the mock,
/// models of unknown providers are dropped (a model the catalogue does not list is kept: the
/// provider state falls back to the default for it), and only providers with credentials stay
/// queued for deletion.
ProviderPreferences filter_provider(ProviderPreferences provider, Notes& notes) {
    if (provider::find_provider(provider.selected_provider) == nullptr) {
        provider.selected_provider = std::string(provider::kMockProviderId);
        notes.add("unknown provider selection was reset to Offline Mock");
    }
    // Models are dropped without a note, as are the queued deletions below; only the reset
    // selection is reported.
    std::erase_if(provider.selected_models, [](const auto& entry) {
        return provider::find_provider(entry.first) == nullptr;
    });
    provider::retain_known_pending_deletions(provider.pending_credential_deletions);
    return provider;
}

WindowPreferences read_window(const JsonNode& raw, Notes& notes) {
    if (raw.kind == JsonNode::Kind::Null) {
        return {};
    }
    auto window = read_window_preferences(raw);
    if (!window) {
        notes.add(fmt::format("the saved window geometry was unreadable and was reset: {}",
                              window.error()));
        return {};
    }
    // Each geometry is judged alone and without a note: a hud of width 0 is dropped while a good
    // full geometry stays.
    return WindowPreferences{usable_geometry(window->hud), usable_geometry(window->full)};
}

}  // namespace

LoadedSettings unreadable_settings_file(std::string_view reason) {
    return flagged_unreadable(fmt::format("the settings file could not be read: {}", reason));
}

LoadedSettings read_settings_text(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) {
        return unreadable_settings_file("stream did not contain valid UTF-8");
    }
    auto tree = parse_strict_json(bytes);
    if (!tree) {
        return flagged_unreadable(
            fmt::format("the settings file is not valid JSON: {}", tree.error().message()));
    }
    auto file = read_settings_file_in(*tree);
    if (!file) {
        return flagged_unreadable(
            fmt::format("the settings file is not valid JSON: {}", file.error()));
    }

    Notes notes;
    LoadedSettings loaded;
    check_version(file->version, notes);
    // Audio is reset as one unit: an overlong input name also loses the output device and the
    // headset mode.
    if (auto audio = validate_audio_preferences(file->audio)) {
        loaded.records.audio = std::move(*audio);
    } else {
        notes.add(audio.error().message());
    }
    loaded.records.hotkeys = validate_each_binding(file->hotkeys, notes);
    loaded.records.provider = filter_provider(std::move(file->provider), notes);
    loaded.records.window = read_window(file->window, notes);
    // Needs no further check, since an unknown model name has already failed the read above.
    loaded.records.transcription = file->transcription;
    loaded.issue = notes.take();
    return loaded;
}

}  // namespace tsl::app
