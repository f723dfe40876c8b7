/*
 * Draws the icon pixel by pixel from signed distances to three shapes. Each distance becomes a
 * coverage between 0 and 1, which blends the arc and the line over the background and sets the
 * alpha from the rounded square.
 */
#include "app/web/window_icon.h"

#include <algorithm>
#include <cmath>

namespace tsl::app::web {
namespace {

struct Rgb {
    double r, g, b;
};
constexpr Rgb kBackground{0x0b, 0x0f, 0x14};
constexpr Rgb kAccent{0x4c, 0xc2, 0xff};
constexpr Rgb kForeground{0xf3, 0xf6, 0xfb};

// Geometry on the 32-pixel grid (the page icon's 64-unit grid halved).
constexpr double kCorner = 7.0;
constexpr double kStroke = 2.5;
constexpr double kArcCx = 16.0, kArcCy = 19.0, kArcRadius = 9.0;
constexpr double kLineY = 23.0, kLineX0 = 8.0, kLineX1 = 24.0;

// Coverage of a pixel centre by a shape given as a signed distance (negative inside).
double coverage(double distance) {
    // A one-pixel soft edge: distance -0.5 gives 1, 0 gives 0.5 and 0.5 gives 0.
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

// Measures from an inner square shrunk by the corner radius, then subtracts that radius. At (0,
// 16) qx is 16 - 9 = 7 and qy is -9, so the result is 7 - 7 = 0, exactly on the edge.
double rounded_square_distance(double x, double y) {
    const double half = kWindowIconSize / 2.0;
    const double qx = std::abs(x - half) - (half - kCorner);
    const double qy = std::abs(y - half) - (half - kCorner);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - kCorner;
}

double arc_distance(double x, double y) {
    // Upper half of a circle, stroked.
    if (y > kArcCy) {
        // Below the centre line the nearest point of the arc is one of its ends, (7, 19) or (25,
        // 19); measuring to that point gives round caps.
        const double ex = x < kArcCx ? kArcCx - kArcRadius : kArcCx + kArcRadius;
        return std::hypot(x - ex, y - kArcCy) - kStroke / 2.0;
    }
    return std::abs(std::hypot(x - kArcCx, y - kArcCy) - kArcRadius) - kStroke / 2.0;
}

double line_distance(double x, double y) {
    const double cx = std::clamp(x, kLineX0, kLineX1);
    return std::hypot(x - cx, y - kLineY) - kStroke / 2.0;  // round caps
}

Rgb blend(Rgb under, Rgb over, double alpha) {
    return {under.r + (over.r - under.r) * alpha, under.g + (over.g - under.g) * alpha,
            under.b + (over.b - under.b) * alpha};
}

}  // namespace

WindowIcon make_default_window_icon() {
    WindowIcon icon{};
    for (int row = 0; row < kWindowIconSize; ++row) {
        for (int col = 0; col < kWindowIconSize; ++col) {
            // Pixels are sampled at their centres, hence the half.
            const double x = col + 0.5;
            const double y = row + 0.5;
            Rgb colour = kBackground;
            colour = blend(colour, kAccent, coverage(arc_distance(x, y)));
            colour = blend(colour, kForeground, coverage(line_distance(x, y)));
            // The colour is not multiplied by alpha; transparent corner pixels keep the background
            // colour.
            const double alpha = coverage(rounded_square_distance(x, y));
            std::uint8_t* px = &icon[static_cast<std::size_t>(row * kWindowIconSize + col) * 4];
            // Blending with a weight from 0 to 1 stays between the two colours, so the rounded
            // value fits a byte.
            px[0] = static_cast<std::uint8_t>(std::lround(colour.r));
            px[1] = static_cast<std::uint8_t>(std::lround(colour.g));
            px[2] = static_cast<std::uint8_t>(std::lround(colour.b));
            px[3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0));
        }
    }
    return icon;
}

}  // namespace tsl::app::web
