// The tray pictures, bit for bit: each kind's 32 x 32 picture against a drawing of its pixel
// rules ('.' transparent, R red, O orange, B grey-blue), every drawn pixel opaque in its exact
// colour and every other one all zero; and the kind that shows each capture state.
#include "tray/tray_icon.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace tsl::tray {
namespace {

using Picture = std::array<std::string_view, 32>;

// Rows run top to bottom with two to a source line, the left string first, so the first line holds
// rows 0 and 1. The disc is 24 pixels across, in rows and columns 4 to 27, and reaches its full
// width in rows 13 to 18.
constexpr Picture kRedDisc = {
    "................................", "................................",
    "................................", "................................",
    ".............RRRRRR.............", "..........RRRRRRRRRRRR..........",
    ".........RRRRRRRRRRRRRR.........", "........RRRRRRRRRRRRRRRR........",
    ".......RRRRRRRRRRRRRRRRRR.......", "......RRRRRRRRRRRRRRRRRRRR......",
    ".....RRRRRRRRRRRRRRRRRRRRRR.....", ".....RRRRRRRRRRRRRRRRRRRRRR.....",
    ".....RRRRRRRRRRRRRRRRRRRRRR.....", "....RRRRRRRRRRRRRRRRRRRRRRRR....",
    "....RRRRRRRRRRRRRRRRRRRRRRRR....", "....RRRRRRRRRRRRRRRRRRRRRRRR....",
    "....RRRRRRRRRRRRRRRRRRRRRRRR....", "....RRRRRRRRRRRRRRRRRRRRRRRR....",
    "....RRRRRRRRRRRRRRRRRRRRRRRR....", ".....RRRRRRRRRRRRRRRRRRRRRR.....",
    ".....RRRRRRRRRRRRRRRRRRRRRR.....", ".....RRRRRRRRRRRRRRRRRRRRRR.....",
    "......RRRRRRRRRRRRRRRRRRRR......", ".......RRRRRRRRRRRRRRRRRR.......",
    "........RRRRRRRRRRRRRRRR........", ".........RRRRRRRRRRRRRR.........",
    "..........RRRRRRRRRRRR..........", ".............RRRRRR.............",
    "................................", "................................",
    "................................", "................................",
};

// Two bars in rows 6 to 25, at columns 8 to 13 and 18 to 23, with a gap of four columns between
// them. PausedBarsAreTwoBlocksOfSixByTwenty checks the same bounds by arithmetic, so a change of
// size has to be made in both places.
constexpr Picture kPauseBars = {
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "........OOOOOO....OOOOOO........", "........OOOOOO....OOOOOO........",
    "........OOOOOO....OOOOOO........", "........OOOOOO....OOOOOO........",
    "........OOOOOO....OOOOOO........", "........OOOOOO....OOOOOO........",
    "........OOOOOO....OOOOOO........", "........OOOOOO....OOOOOO........",
    "........OOOOOO....OOOOOO........", "........OOOOOO....OOOOOO........",
    "........OOOOOO....OOOOOO........", "........OOOOOO....OOOOOO........",
    "........OOOOOO....OOOOOO........", "........OOOOOO....OOOOOO........",
    "........OOOOOO....OOOOOO........", "........OOOOOO....OOOOOO........",
    "........OOOOOO....OOOOOO........", "........OOOOOO....OOOOOO........",
    "........OOOOOO....OOOOOO........", "........OOOOOO....OOOOOO........",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
};

// A smaller disc, centred on column 12 and row 12 and reaching 10 pixels each way, with a warning
// triangle at the lower right. The triangle's tip is at column 23 in row 14, and its right corner
// is cut off by the picture's edge. The exclamation mark is the transparent gap in column 23: rows
// 20 to 26 for the stroke and row 28 for the dot.
constexpr Picture kDiscWithWarning = {
    "................................", "................................",
    "............R...................", "........RRRRRRRRR...............",
    "......RRRRRRRRRRRRR.............", ".....RRRRRRRRRRRRRRR............",
    "....RRRRRRRRRRRRRRRRR...........", "....RRRRRRRRRRRRRRRRR...........",
    "...RRRRRRRRRRRRRRRRRRR..........", "...RRRRRRRRRRRRRRRRRRR..........",
    "...RRRRRRRRRRRRRRRRRRR..........", "...RRRRRRRRRRRRRRRRRRR..........",
    "..RRRRRRRRRRRRRRRRRRRRR.........", "...RRRRRRRRRRRRRRRRRRR..........",
    "...RRRRRRRRRRRRRRRRRRR.O........", "...RRRRRRRRRRRRRRRRRRR.O........",
    "...RRRRRRRRRRRRRRRRRRROOO.......", "....RRRRRRRRRRRRRRRRR.OOO.......",
    "....RRRRRRRRRRRRRRRRROOOOO......", ".....RRRRRRRRRRRRRRROOOOOOO.....",
    "......RRRRRRRRRRRRR.OOO.OOO.....", "........RRRRRRRRR..OOOO.OOOO....",
    "............R......OOOO.OOOO....", "..................OOOOO.OOOOO...",
    ".................OOOOOO.OOOOOO..", ".................OOOOOO.OOOOOO..",
    "................OOOOOOO.OOOOOOO.", "................OOOOOOOOOOOOOOO.",
    "...............OOOOOOOO.OOOOOOOO", "..............OOOOOOOOOOOOOOOOOO",
    "..............OOOOOOOOOOOOOOOOOO", ".............OOOOOOOOOOOOOOOOOOO",
};

// The full-size triangle, from its tip at column 16 in row 3 to a base that fills rows 30 and 31.
// Here the mark is two columns wide, 15 and 16, with the stroke in rows 11 to 20 and the dot in
// rows 23 and 24. As the tip sits over the right one of the two, the orange is one pixel wider on
// the right of the mark: row 11 has three on the left and four on the right.
constexpr Picture kWarning = {
    "................................", "................................",
    "................................", "................O...............",
    "................O...............", "...............OOO..............",
    "...............OOO..............", "..............OOOOO.............",
    ".............OOOOOOO............", ".............OOOOOOO............",
    "............OOOOOOOOO...........", "............OOO..OOOO...........",
    "...........OOOO..OOOOO..........", "..........OOOOO..OOOOOO.........",
    "..........OOOOO..OOOOOO.........", ".........OOOOOO..OOOOOOO........",
    ".........OOOOOO..OOOOOOO........", "........OOOOOOO..OOOOOOOO.......",
    ".......OOOOOOOO..OOOOOOOOO......", ".......OOOOOOOO..OOOOOOOOO......",
    "......OOOOOOOOO..OOOOOOOOOO.....", "......OOOOOOOOOOOOOOOOOOOOO.....",
    ".....OOOOOOOOOOOOOOOOOOOOOOO....", "....OOOOOOOOOOO..OOOOOOOOOOOO...",
    "....OOOOOOOOOOO..OOOOOOOOOOOO...", "...OOOOOOOOOOOOOOOOOOOOOOOOOOO..",
    "...OOOOOOOOOOOOOOOOOOOOOOOOOOO..", "..OOOOOOOOOOOOOOOOOOOOOOOOOOOOO.",
    ".OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO", ".OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO",
    "OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO", "OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO",
};

// Has the same outline as kRedDisc, with a hole in rows 8 to 23. At its widest the hole spans
// columns 8 to 23, which leaves four pixels of ring on each side.
constexpr Picture kRing = {
    "................................", "................................",
    "................................", "................................",
    ".............BBBBBB.............", "..........BBBBBBBBBBBB..........",
    ".........BBBBBBBBBBBBBB.........", "........BBBBBBBBBBBBBBBB........",
    ".......BBBBB........BBBBB.......", "......BBBBB..........BBBBB......",
    ".....BBBBB............BBBBB.....", ".....BBBB..............BBBB.....",
    ".....BBB................BBB.....", "....BBBB................BBBB....",
    "....BBBB................BBBB....", "....BBBB................BBBB....",
    "....BBBB................BBBB....", "....BBBB................BBBB....",
    "....BBBB................BBBB....", ".....BBB................BBB.....",
    ".....BBBB..............BBBB.....", ".....BBBBB............BBBBB.....",
    "......BBBBB..........BBBBB......", ".......BBBBB........BBBBB.......",
    "........BBBBBBBBBBBBBBBB........", ".........BBBBBBBBBBBBBB.........",
    "..........BBBBBBBBBBBB..........", ".............BBBBBB.............",
    "................................", "................................",
    "................................", "................................",
};

// Gives the four bytes in the order the pixels are stored: red, green, blue, alpha. Anything but
// the three letters counts as transparent, with the colour bytes zero as well, so a stray colour
// under a transparent pixel fails the comparison.
std::array<std::uint8_t, 4> colour_of(char c) {
    switch (c) {
        case 'R':
            return {255, 107, 107, 255};
        case 'O':
            return {255, 180, 84, 255};
        case 'B':
            return {138, 160, 182, 255};
        default:
            return {0, 0, 0, 0};
    }
}

TEST(TrayIcon, EachKindIsItsPixelRulesBitForBit) {
    // Holds pointers to the pictures, so no table of 32 rows is copied. A new kind is not checked
    // until it has a drawing and a row here.
    const std::pair<TrayIconKind, const Picture*> cases[] = {
        {TrayIconKind::RedDisc, &kRedDisc},
        {TrayIconKind::PauseBars, &kPauseBars},
        {TrayIconKind::DiscWithWarning, &kDiscWithWarning},
        {TrayIconKind::Warning, &kWarning},
        {TrayIconKind::Ring, &kRing},
    };
    for (const auto& [kind, picture] : cases) {
        // The kind is traced as its number, which together with the position in the message below
        // locates a failure.
        SCOPED_TRACE(static_cast<int>(kind));
        const TrayIconPixels pixels = draw_tray_icon(kind);
        for (std::size_t y = 0; y < 32; ++y) {
            for (std::size_t x = 0; x < 32; ++x) {
                const auto want = colour_of((*picture)[y][x]);
                // Pixels lie row by row, four bytes each: column 5 of row 2 starts at (2 * 32 + 5)
                // * 4 = 276.
                const std::size_t at = (y * 32 + x) * 4;
                const std::array<std::uint8_t, 4> got = {pixels[at], pixels[at + 1], pixels[at + 2],
                                                         pixels[at + 3]};
                // Ends the test at the first wrong pixel; a shifted picture would otherwise report
                // hundreds.
                ASSERT_EQ(got, want) << "x " << x << " y " << y;
            }
        }
    }
}

// Checks the bars against plain bounds and a count, without the drawing, so a slip made alike in
// kPauseBars and in the code that draws it would still show up.
TEST(TrayIcon, PausedBarsAreTwoBlocksOfSixByTwenty) {
    const TrayIconPixels pixels = draw_tray_icon(TrayIconKind::PauseBars);
    int orange = 0;
    for (std::size_t y = 0; y < 32; ++y) {
        for (std::size_t x = 0; x < 32; ++x) {
            const std::size_t at = (y * 32 + x) * 4;
            const bool drawn = pixels[at + 3] == 255;
            // Bounds are inclusive: rows 6 to 25 are 20, and each pair of columns spans 6.
            const bool in_bar = y >= 6 && y <= 25 && ((x >= 8 && x <= 13) || (x >= 18 && x <= 23));
            EXPECT_EQ(drawn, in_bar) << "x " << x << " y " << y;
            // The comparison adds 1 for a pixel that is opaque and exactly orange, so one in the
            // right place but the wrong colour passes the check above and is missed in the total.
            orange += drawn && pixels[at] == 255 && pixels[at + 1] == 180 && pixels[at + 2] == 84;
        }
    }
    // 2 bars * 6 columns * 20 rows = 240.
    EXPECT_EQ(orange, 240);
}

TEST(TrayIcon, KindOfEachCaptureState) {
    using app::CaptureState;
    // Idle and Stopped share the ring, and the microphone check already shows the disc of a
    // running capture. A lost device gives the warning alone, while a degraded one keeps the disc
    // beside it. The list is kept by hand, so a new state needs a row to be covered.
    const std::pair<CaptureState, TrayIconKind> cases[] = {
        {CaptureState::Idle, TrayIconKind::Ring},
        {CaptureState::CheckingMicrophone, TrayIconKind::RedDisc},
        {CaptureState::Running, TrayIconKind::RedDisc},
        {CaptureState::Paused, TrayIconKind::PauseBars},
        {CaptureState::Stopped, TrayIconKind::Ring},
        {CaptureState::DeviceLost, TrayIconKind::Warning},
        {CaptureState::DeviceDegraded, TrayIconKind::DiscWithWarning},
    };
    for (const auto& [state, kind] : cases) {
        SCOPED_TRACE(static_cast<int>(state));
        // Carries on after a mismatch, so one run reports every state with the wrong picture.
        EXPECT_EQ(tray_icon_kind(state), kind);
    }
}

}  // namespace
}  // namespace tsl::tray
