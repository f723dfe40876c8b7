/*
 * Builds the shortcut rows for the page and saves new bindings. A save runs through validation, a
 * merge over the stored bindings, the parse and conflict checks, the settings file and the state
 * in memory, and in a live session ends by claiming the keys again. The checks precede the file
 * write, and the write precedes the update in memory, so a refused or failed save leaves the
 * bindings in memory as they were. The settings mutex is held only for short copies, not during
 * the checks or the write.
 */
#include "app/desktop_integration/hotkey_settings.h"

#include "app/audio_settings_state.h"
#include "app/desktop_integration/hotkey_actions.h"
#include "app/desktop_integration/session_hotkeys.h"
#include "app/settings/settings_file.h"
#include "app/settings/settings_validation.h"
#include "common/text_prefix.h"

#include <fmt/format.h>

namespace tsl::app {
namespace {

using Bindings = std::array<std::optional<std::string>, 4>;

Bindings bindings_of(const HotkeyPreferences& preferences) {
    // The order push, pause, hide, mode has to agree with slot_of, since the array is indexed by
    // action below; preferences_of relies on the same order.
    return {preferences.push, preferences.pause, preferences.hide, preferences.mode};
}

HotkeyPreferences preferences_of(const Bindings& bindings) {
    return HotkeyPreferences{bindings[0], bindings[1], bindings[2], bindings[3]};
}

bool slot_filled(AppHandle& app, HotkeyAction action) {
    const auto state = app.state<AppState>();
    if (!state) {
        return false;
    }
    auto slots = state->hotkey_registrations.lock();
    // A poisoned lock counts as an empty slot, so the row then reports the shortcut as not active.
    return !slots.poisoned() && (*slots)[slot_of(action)].has_value();
}

}  // namespace

HotkeyActionSettings hotkey_entry(AppHandle& app, HotkeyAction action) {
    HotkeyActionSettings row;
    row.action = std::string(hotkey_action_name(action));
    row.binding = read_hotkey_bindings(app, action);
    row.default_binding = std::string(hotkey_default_binding(action));
    row.global_active = slot_filled(app, action);
    // An unusable binding stays in the row, so the page gets it together with the reason; it is
    // not swapped for the default.
    if (const auto parsed = tray::parse_hotkey_binding(row.binding); !parsed) {
        row.issue = fmt::format("'{}' is not a usable key combination ({:#})",
                                short_prefix(row.binding), parsed.error());
    }
    return row;
}

std::vector<HotkeyActionSettings> collect_hotkey_entries(AppHandle& app,
                                                         const std::vector<HotkeyAction>& actions) {
    std::vector<HotkeyActionSettings> rows;
    for (const HotkeyAction action : actions) {
        rows.push_back(hotkey_entry(app, action));
    }
    return rows;
}

HotkeySettingsPayload hotkey_settings_payload(AppHandle& app) {
    HotkeySettingsPayload payload;
    payload.actions = collect_hotkey_entries(
        app, std::vector<HotkeyAction>(kHotkeyActions.begin(), kHotkeyActions.end()));
    const auto state = app.state<AppState>();
    payload.session_live = state && session_is_live(*state);
    return payload;
}

Result<HotkeySettingsPayload> save_hotkey_preferences_body(const AppHandlePtr& app,
                                                           const HotkeyPreferences& preferences) {
    auto validated = validate_hotkey_preferences(preferences);
    if (!validated) {
        return tl::unexpected(std::move(validated).error());
    }
    const Bindings given = bindings_of(*validated);
    const auto settings = app->state<AudioSettingsState>();
    if (!settings) {
        return tl::unexpected(Error("there is no configuration directory to save into"));
    }
    Bindings merged;
    std::optional<std::filesystem::path> path;
    {
        const auto locked = settings->settings.lock();
        // A working copy: the stored array is replaced only after the file has been written.
        merged = locked->hotkey_bindings;
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        // A field that was not given keeps its stored value. With push stored and only pause
        // given, merged holds both.
        if (given[i]) {
            merged[i] = given[i];
        }
    }
    for (const HotkeyAction action : kHotkeyActions) {
        // Only the given actions are checked, each against the other three, so an old clash
        // between two actions that were not given does not block this save.
        if (!given[slot_of(action)]) {
            continue;
        }
        auto bound = binding_or_default(action, merged);
        if (!bound) {
            return tl::unexpected(std::move(bound).error());
        }
        for (const HotkeyAction other : kHotkeyActions) {
            if (other == action) {
                continue;
            }
            // Parsed shortcuts are compared, so different spellings that parse alike still clash.
            // An action with nothing stored takes part with its default: giving pause
            // "CmdOrCtrl+Alt+G" while push is unset is refused as already the push-to-suggest key.
            // Reading from merged lets one save swap two keys, because both new values are already
            // in place. A binding that does not parse cannot clash.
            const auto theirs = tray::parse_hotkey_binding(effective_binding(merged, other));
            if (theirs && *theirs == bound->shortcut) {
                return tl::unexpected(Error(
                    fmt::format("'{}' is already the {} key — one combination cannot do two things",
                                bound->binding, hotkey_action_label(other))));
            }
        }
    }
    {
        const auto locked = settings->settings.lock();
        path = locked->settings_path;
    }
    if (!path) {
        return tl::unexpected(Error("there is no configuration directory to save into"));
    }
    const HotkeyPreferences stored = preferences_of(merged);
    // The whole merged set is written, including bindings the caller did not give; the change
    // touches no other section of the records.
    if (Status written = update_settings(
            *path, [&stored](SettingsRecords& records) { records.hotkeys = stored; });
        !written) {
        return tl::unexpected(std::move(written).error());
    }
    {
        const auto locked = settings->settings.lock();
        locked->hotkey_bindings = merged;
    }
    const auto state = app->state<AppState>();
    if (state && session_is_live(*state)) {
        // All held keys are released before any is claimed. After a swap, claiming action by
        // action would ask for a combination that another action still holds.
        for (const HotkeyAction action : kHotkeyActions) {
            if (const auto taken = take_hotkey_registration(*app, action)) {
                release_hotkey(*app, action, *taken);
            }
        }
        claim_session_hotkeys(app);
    }
    return hotkey_settings_payload(*app);
}

}  // namespace tsl::app
