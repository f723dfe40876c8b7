#pragma once
// The default window icon: 32 x 32 RGBA, drawn from the same mark as the page icon (a dark
// rounded square carrying the accent arc over a light line). Pure; thread-safe.
#include <array>
#include <cstdint>

namespace tsl::app::web {

inline constexpr int kWindowIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;

WindowIcon make_default_window_icon();

}  // namespace tsl::app::web
