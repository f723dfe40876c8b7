#pragma once
// The four shortcut actions: their names, labels and default bindings, the binding in force for
// an action, and the parsed binding. Thread-safe.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "tray/hotkey_binding.h"

#include <array>
#include <string>
#include <string_view>

namespace tsl::app {

inline constexpr std::array<HotkeyAction, kHotkeyActionCount> kHotkeyActions = {
    HotkeyAction::Push, HotkeyAction::Pause, HotkeyAction::Hide, HotkeyAction::Mode};

/// "push", "pause", "hide", "mode".
std::string_view hotkey_action_name(HotkeyAction action);
/// "push-to-suggest", "pause/resume", "hide/show window", "HUD/full window".
std::string_view hotkey_action_label(HotkeyAction action);
/// "CmdOrCtrl+Alt+G", "CmdOrCtrl+Alt+H", "CmdOrCtrl+Alt+S", "CmdOrCtrl+Alt+O".
std::string_view hotkey_default_binding(HotkeyAction action);

inline std::size_t slot_of(HotkeyAction action) {
    return static_cast<std::size_t>(action);
}

/// The action's stored binding, else its default (read under the AudioSettingsState mutex, used
/// even when poisoned; without the state, the default).
std::string read_hotkey_bindings(AppHandle& app, HotkeyAction action);

/// The stored binding of `action` in `bindings`, else its default.
std::string effective_binding(const std::array<std::optional<std::string>, 4>& bindings,
                              HotkeyAction action);

struct BoundShortcut {
    std::string binding;
    tray::HotkeyShortcut shortcut;
};

/// The effective binding and its shortcut, or "'{}' is not a usable key combination: {}".
Result<BoundShortcut> binding_or_default(HotkeyAction action,
                                         const std::array<std::optional<std::string>, 4>& bindings);

HotkeyRegistration registration_of(const tray::HotkeyShortcut& shortcut);
tray::HotkeyShortcut shortcut_of(const HotkeyRegistration& registration);

}  // namespace tsl::app
