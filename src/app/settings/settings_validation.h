#pragma once
// The rules every stored preference passes, on load and on save: device names and shortcut
// bindings, and which window geometries are usable. Pure functions.
#include "app/settings/settings_records.h"
#include "common/error.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::app {

inline constexpr std::size_t kMaxDeviceNameChars = 512;
inline constexpr std::size_t kMaxBindingChars = 64;
/// Usable coordinates lie in [-32767, 32767], usable sizes in [1, 32767].
inline constexpr std::int32_t kMaxGeometryCoordinate = 32767;

/// Absent stays absent, the empty text becomes absent, any other name is kept unchanged when it
/// has at most 512 characters and no control character. Fails with "{label} name is longer than
/// 512 characters", else "{label} name contains control characters".
Result<std::optional<std::string>> validate_device_name(std::string_view label,
                                                        const std::optional<std::string>& name);

/// Trims Unicode white space at both ends; an empty result becomes absent; otherwise at most 64
/// characters and no control character. Fails with "{label} binding is longer than 64
/// characters", else "{label} binding contains control characters".
Result<std::optional<std::string>> validate_binding(std::string_view label,
                                                    const std::optional<std::string>& binding);

/// Both device names ("input device", then "output device"); the first error is returned.
Result<AudioPreferences> validate_audio_preferences(const AudioPreferences& audio);

/// The four bindings in the order push, pause, hide, mode; the first error is returned.
Result<HotkeyPreferences> validate_hotkey_preferences(const HotkeyPreferences& hotkeys);

/// The label each binding is named by in messages: "push-to-suggest", "pause/resume",
/// "hide/show window", "HUD/full window".
inline constexpr std::string_view kPushLabel = "push-to-suggest";
inline constexpr std::string_view kPauseLabel = "pause/resume";
inline constexpr std::string_view kHideLabel = "hide/show window";
inline constexpr std::string_view kModeLabel = "HUD/full window";

/// A binding of HotkeyPreferences and the label it is named by in messages.
struct LabelledBinding {
    std::string_view label;
    std::optional<std::string> HotkeyPreferences::*field;
};

/// The four bindings in the order push, pause, hide, mode.
inline constexpr std::array<LabelledBinding, 4> kLabelledBindings = {{
    {kPushLabel, &HotkeyPreferences::push},
    {kPauseLabel, &HotkeyPreferences::pause},
    {kHideLabel, &HotkeyPreferences::hide},
    {kModeLabel, &HotkeyPreferences::mode},
}};

bool is_usable_geometry(const WindowGeometry& geometry);

/// The geometry when it is present and usable, none otherwise.
std::optional<WindowGeometry> usable_geometry(const std::optional<WindowGeometry>& geometry);

}  // namespace tsl::app
