#pragma once
// The shortcut binding grammar of the global shortcuts, the same one the page writes: modifier
// tokens ("CmdOrCtrl", "Ctrl", "Alt", "Shift", "Super", and their aliases) followed by one key
// token (a key code name such as "KeyG", "Digit5", "F7", "ArrowUp", or its short form "G", "5",
// "Up"), joined by "+", case-insensitive. "CmdOrCtrl" is Ctrl. The key is named by its X keysym.
// Pure; thread-safe.
#include "common/error.h"

#include <cstdint>
#include <string_view>

namespace tsl::tray {

/// Modifier bits of a shortcut.
inline constexpr std::uint32_t kModifierCtrl = 1U << 0;
inline constexpr std::uint32_t kModifierAlt = 1U << 1;
inline constexpr std::uint32_t kModifierShift = 1U << 2;
inline constexpr std::uint32_t kModifierSuper = 1U << 3;

struct HotkeyShortcut {
    /// kModifier* bits.
    std::uint32_t modifiers = 0;
    /// The X keysym of the key (lower-case letters, "KP_" keysyms for the keypad).
    std::uint32_t keysym = 0;
    bool operator==(const HotkeyShortcut&) const = default;
};

/// The shortcut a binding names. Fails with a short reason: "the combination is empty",
/// "it ends with the modifier '{}' instead of a key", "the key '{}' must come last",
/// "'{}' is not a key name".
Result<HotkeyShortcut> parse_hotkey_binding(std::string_view binding);

}  // namespace tsl::tray
