/*
 * Maps each shortcut action to its fixed name, label and default combination, and resolves the
 * binding in force. effective_binding lets a stored binding win over the default;
 * read_hotkey_bindings applies it to the settings state, and binding_or_default parses what it
 * gives. The last two functions convert between a parsed shortcut and a HotkeyRegistration.
 */
#include "app/desktop_integration/hotkey_actions.h"

#include "app/settings/settings_validation.h"
#include "common/text_prefix.h"

#include <fmt/format.h>

namespace tsl::app {

std::string_view hotkey_action_name(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::Push:
            return "push";
        case HotkeyAction::Pause:
            return "pause";
        case HotkeyAction::Hide:
            return "hide";
        case HotkeyAction::Mode:
            return "mode";
    }
    // Reached only by a value that no case names; the label and default-binding functions fall
    // back to Push in the same way.
    return "push";
}

std::string_view hotkey_action_label(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::Push:
            return kPushLabel;
        case HotkeyAction::Pause:
            return kPauseLabel;
        case HotkeyAction::Hide:
            return kHideLabel;
        case HotkeyAction::Mode:
            return kModeLabel;
    }
    return kPushLabel;
}

std::string_view hotkey_default_binding(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::Push:
            return "CmdOrCtrl+Alt+G";
        case HotkeyAction::Pause:
            return "CmdOrCtrl+Alt+H";
        case HotkeyAction::Hide:
            return "CmdOrCtrl+Alt+S";
        case HotkeyAction::Mode:
            return "CmdOrCtrl+Alt+O";
    }
    return "CmdOrCtrl+Alt+G";
}

std::string effective_binding(const std::array<std::optional<std::string>, 4>& bindings,
                              HotkeyAction action) {
    // The slot is the enumerator's numeric value, so the array must keep the enum's order. With
    // the Push slot unset the result is "CmdOrCtrl+Alt+G"; a stored empty string still counts as
    // stored and is returned as it is.
    const auto& stored = bindings[slot_of(action)];
    return stored ? *stored : std::string(hotkey_default_binding(action));
}

std::string read_hotkey_bindings(AppHandle& app, HotkeyAction action) {
    const auto settings = app.state<AudioSettingsState>();
    if (!settings) {
        return std::string(hotkey_default_binding(action));
    }
    // The lock lives until the returned string has been built, so the copy is made under the
    // mutex.
    const auto locked = settings->settings.lock();
    return effective_binding(locked->hotkey_bindings, action);
}

// The default stands in only for an unset slot. A stored binding that does not parse is an error
// and is not replaced by the default.
Result<BoundShortcut> binding_or_default(
    HotkeyAction action, const std::array<std::optional<std::string>, 4>& bindings) {
    std::string binding = effective_binding(bindings, action);
    auto shortcut = tray::parse_hotkey_binding(binding);
    if (!shortcut) {
        return tl::unexpected(Error(fmt::format("'{}' is not a usable key combination: {:#}",
                                                short_prefix(binding), shortcut.error())));
    }
    return BoundShortcut{std::move(binding), *shortcut};
}

HotkeyRegistration registration_of(const tray::HotkeyShortcut& shortcut) {
    return HotkeyRegistration{shortcut.modifiers, shortcut.keysym};
}

tray::HotkeyShortcut shortcut_of(const HotkeyRegistration& registration) {
    return tray::HotkeyShortcut{registration.modifiers, registration.key};
}

}  // namespace tsl::app
