#pragma once
// The shortcut settings the page reads and saves: one row per action with its binding in force,
// its default, whether the session holds it and why it cannot be used; and the save of new
// bindings (checked, written to settings.json, stored, and claimed again during a live
// session). Blocking-pool thread; the AudioSettingsState and registration mutexes are taken one
// at a time.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/settings/settings_records.h"
#include "app/wire/command_payloads.h"

#include <vector>

namespace tsl::app {

/// One row: the binding in force, its default, whether its registration slot is filled, and
/// "'{}' is not a usable key combination ({})" when it does not parse.
HotkeyActionSettings hotkey_entry(AppHandle& app, HotkeyAction action);

std::vector<HotkeyActionSettings> collect_hotkey_entries(AppHandle& app,
                                                         const std::vector<HotkeyAction>& actions);

/// The four rows and whether a live session runs.
HotkeySettingsPayload hotkey_settings_payload(AppHandle& app);

/// Validates the given bindings, merges them over the stored ones, refuses one that does not
/// parse or that is another action's shortcut, writes the hotkeys section, stores the merged
/// bindings, and during a live session releases and claims all four again. On a refusal nothing
/// changes. Answers the rows after the change.
Result<HotkeySettingsPayload> save_hotkey_preferences_body(const AppHandlePtr& app,
                                                           const HotkeyPreferences& preferences);

}  // namespace tsl::app
