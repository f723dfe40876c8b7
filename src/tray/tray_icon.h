#pragma once
// The tray's pictures: one 32 x 32 RGBA image per icon kind, drawn from fixed pixel rules, and
// the kind that shows each capture state. The same pictures serve as the window's state icon.
// Pure; thread-safe.
#include "app/wire/serialised_enums.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tsl::tray {

enum class TrayIconKind : std::uint8_t {
    RedDisc = 0,
    PauseBars = 1,
    DiscWithWarning = 2,
    Warning = 3,
    Ring = 4,
};

inline constexpr std::size_t kTrayIconSide = 32;
inline constexpr std::size_t kTrayIconBytes = kTrayIconSide * kTrayIconSide * 4;

/// Rows from the top, 4 bytes per pixel (red, green, blue, alpha).
using TrayIconPixels = std::array<std::uint8_t, kTrayIconBytes>;

/// The picture of `kind`; untouched pixels are fully transparent, drawn ones opaque.
TrayIconPixels draw_tray_icon(TrayIconKind kind);

/// Red disc while checking or listening, bars while paused, the disc with a warning while
/// degraded, the warning alone when lost, the ring when idle or stopped.
TrayIconKind tray_icon_kind(app::CaptureState state);

/// "tray-0" ... "tray-4": the name of a kind's picture file (without extension).
std::string_view tray_icon_name(TrayIconKind kind);

}  // namespace tsl::tray
