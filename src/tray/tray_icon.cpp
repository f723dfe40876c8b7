/*
 * Draws the tray icons pixel by pixel from simple shapes and maps the capture state to an icon
 * kind and its name. draw_tray_icon asks selected about each pixel and lets put write the ones it
 * accepts. Edges are hard: a pixel is either written fully opaque or not touched at all.
 */
#include "tray/tray_icon.h"

#include <cmath>

namespace tsl::tray {
namespace {

struct Colour {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

constexpr Colour kRed{255, 107, 107};
constexpr Colour kOrange{255, 180, 84};
constexpr Colour kGreyBlue{138, 160, 182};
// The slope of the warning triangles' sides: the float nearest to 0.6, with float products.
constexpr float kSlope = 0.6f;

// Pixels lie row by row with four bytes each, so pixel (3, 0) starts at byte 12. There is no range
// check: x and y must lie within the icon.
void put(TrayIconPixels& pixels, int x, int y, Colour c) {
    const std::size_t at =
        (static_cast<std::size_t>(y) * kTrayIconSide + static_cast<std::size_t>(x)) * 4;
    pixels[at] = c.r;
    pixels[at + 1] = c.g;
    pixels[at + 2] = c.b;
    pixels[at + 3] = 255;
}

float distance(int x, int y, float cx, float cy) {
    const float dx = static_cast<float>(x) - cx;
    const float dy = static_cast<float>(y) - cy;
    return std::sqrt(dx * dx + dy * dy);
}

// |x - apex| <= (y - top) * 0.6, all in float.
bool inside_triangle(int x, int y, int apex, int top) {
    // Two rows below the top the limit is 1.2, so the row reaches one pixel to either side of the
    // apex. Above the top the limit is negative and nothing matches.
    return std::fabs(static_cast<float>(x - apex)) <= static_cast<float>(y - top) * kSlope;
}

// May set colour even when it returns false, so the colour counts only on true.
bool selected(TrayIconKind kind, int x, int y, Colour& colour) {
    switch (kind) {
        case TrayIconKind::RedDisc:
            colour = kRed;
            // A centre of 15.5 lies between two pixels and keeps the disc symmetric: columns 4 and
            // 27 are both 11.5 away.
            return distance(x, y, 15.5f, 15.5f) <= 12.0f;
        case TrayIconKind::PauseBars:
            colour = kOrange;
            return y >= 6 && y <= 25 && ((x >= 8 && x <= 13) || (x >= 18 && x <= 23));
        case TrayIconKind::DiscWithWarning: {
            const bool mark = x == 23 && ((y >= 20 && y <= 26) || y == 28);
            if (y >= 14 && inside_triangle(x, y, 23, 14)) {
                colour = kOrange;
                // The triangle is decided before the disc, so it covers the disc, and its mark
                // stays a gap with no red in it.
                return !mark;
            }
            colour = kRed;
            return !mark && distance(x, y, 12.0f, 12.0f) <= 10.0f;
        }
        case TrayIconKind::Warning: {
            const bool mark =
                (x == 15 || x == 16) && ((y >= 11 && y <= 20) || (y >= 23 && y <= 24));
            colour = kOrange;
            return y >= 3 && inside_triangle(x, y, 16, 3) && !mark;
        }
        case TrayIconKind::Ring: {
            colour = kGreyBlue;
            const float d = distance(x, y, 15.5f, 15.5f);
            // Keeps a band between the two radii: pixel (15, 4), about 11.5 away, is drawn, while
            // the centre stays empty.
            return d >= 8.5f && d <= 12.0f;
        }
    }
    return false;
}

}  // namespace

TrayIconPixels draw_tray_icon(TrayIconKind kind) {
    // Pixels that are not selected keep this initial value.
    TrayIconPixels pixels{};
    for (int y = 0; y < static_cast<int>(kTrayIconSide); ++y) {
        for (int x = 0; x < static_cast<int>(kTrayIconSide); ++x) {
            Colour colour{};
            if (selected(kind, x, y, colour)) {
                put(pixels, x, y, colour);
            }
        }
    }
    return pixels;
}

TrayIconKind tray_icon_kind(app::CaptureState state) {
    switch (state) {
        case app::CaptureState::CheckingMicrophone:
        case app::CaptureState::Running:
            return TrayIconKind::RedDisc;
        case app::CaptureState::Paused:
            return TrayIconKind::PauseBars;
        case app::CaptureState::DeviceDegraded:
            return TrayIconKind::DiscWithWarning;
        case app::CaptureState::DeviceLost:
            return TrayIconKind::Warning;
        case app::CaptureState::Idle:
        case app::CaptureState::Stopped:
            return TrayIconKind::Ring;
    }
    // Reached only for a value outside the named states, which is shown like Idle.
    return TrayIconKind::Ring;
}

std::string_view tray_icon_name(TrayIconKind kind) {
    switch (kind) {
        case TrayIconKind::RedDisc:
            return "tray-0";
        case TrayIconKind::PauseBars:
            return "tray-1";
        case TrayIconKind::DiscWithWarning:
            return "tray-2";
        case TrayIconKind::Warning:
            return "tray-3";
        case TrayIconKind::Ring:
            return "tray-4";
    }
    // An unknown kind gets the name of the Ring icon, in line with the fallback in tray_icon_kind.
    return "tray-4";
}

}  // namespace tsl::tray
