// The tray menu's enable matrix over every capture state in both window modes, its texts and
// ids, and the tooltip of each state.
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include <string>

namespace tsl::tray {
namespace {

using app::CaptureFailure;
using app::CaptureState;

// One row per state: the enabled flags of show, window-mode, resume, pause, stop, quit in full
// mode ('1' enabled). In HUD mode the window-mode item is enabled in every state.
struct MatrixRow {
    CaptureState state;
    std::string_view full;
};

// Each string is compared position by position with the loop's output, so its digits must follow
// the order of kTrayItems. Paused, "111011", reads: show, window-mode and resume on, pause off,
// stop and quit on. The test walks this table, so a new state is covered only once it has a row
// here.
constexpr MatrixRow kMatrix[] = {
    {CaptureState::Idle, "100001"},           {CaptureState::CheckingMicrophone, "100001"},
    {CaptureState::Running, "110111"},        {CaptureState::Paused, "111011"},
    {CaptureState::Stopped, "100001"},        {CaptureState::DeviceLost, "100011"},
    {CaptureState::DeviceDegraded, "110111"},
};

// Joins the six flags into one string per state and window mode, 14 comparisons in all, so a
// failure shows the whole menu for that combination and not just one item.
TEST(TrayMenu, EnableMatrix) {
    for (const MatrixRow& row : kMatrix) {
        for (const bool hud : {false, true}) {
            SCOPED_TRACE(std::string(app::to_string(row.state)) + (hud ? " hud" : " full"));
            std::string got;
            for (const TrayItem item : kTrayItems) {
                got += tray_item_enabled(item, row.state, hud) ? '1' : '0';
            }
            std::string want(row.full);
            if (hud) {
                // Index 1 is the window-mode digit. Idle's "100001" becomes "110001" in HUD mode,
                // while Running's "110111" already has it set and stays the same.
                want[1] = '1';
            }
            EXPECT_EQ(got, want);
        }
    }
}

TEST(TrayMenu, ItemsInMenuOrderWithTheirIdsCodesAndTexts) {
    struct Row {
        std::string_view id;
        std::string_view text;
        bool separator_before;
    };
    // A row's position is also the action code expected for its id, so "resume" in third place
    // must map to 2. Moving a row changes the code that is tested.
    const Row rows[] = {
        {"show", "Show Tessaline", false},
        {"window-mode", "Switch to HUD", false},
        {"resume", "Resume listening", true},
        {"pause", "Pause listening", false},
        {"stop", "Stop — end the session and wipe the transcript", false},
        {"quit", "Quit — ends the session first (waits at most 1.5 s)", true},
    };
    // The bound comes from kTrayItems but also indexes rows, so adding a tray item requires adding
    // a row at the same position.
    for (std::size_t code = 0; code < kTrayItems.size(); ++code) {
        const TrayItem item = kTrayItems[code];
        SCOPED_TRACE(rows[code].id);
        EXPECT_EQ(tray_item_id(item), rows[code].id);
        EXPECT_EQ(tray_item_text(item, false), rows[code].text);
        EXPECT_EQ(tray_item_follows_separator(item), rows[code].separator_before);
        EXPECT_EQ(tray_menu_action(rows[code].id), static_cast<std::uint8_t>(code));
    }
    // The loop passes only false for the mode flag, so the other window-mode text is checked here.
    EXPECT_EQ(tray_item_text(TrayItem::WindowMode, true), "Switch to full window");
    // Ids match case-sensitively, and an unknown or empty id gives no value. Code 0 could not
    // signal that, because it is the valid code of "show".
    EXPECT_EQ(tray_menu_action("Show"), std::nullopt);
    EXPECT_EQ(tray_menu_action(""), std::nullopt);
}

TEST(TrayMenu, TooltipOfEachState) {
    struct Row {
        CaptureState state;
        CaptureFailure failure;
        std::string_view title;
        std::string_view tooltip;
    };
    // Idle adds "Ready" to the bare title, and the Running, Paused and DeviceLost rows expect the
    // title unchanged. The DeviceDegraded rows expect a longer text that still says "Listening"
    // and names the STT or audio problem according to the failure.
    const Row rows[] = {
        {CaptureState::Idle, CaptureFailure::AudioDevice, "Tessaline", "Tessaline — Ready"},
        {CaptureState::Running, CaptureFailure::AudioDevice, "Tessaline — Listening",
         "Tessaline — Listening"},
        {CaptureState::Paused, CaptureFailure::AudioDevice, "Tessaline — Paused",
         "Tessaline — Paused"},
        {CaptureState::DeviceLost, CaptureFailure::Transcription, "Tessaline — STT stopped",
         "Tessaline — STT stopped"},
        {CaptureState::DeviceDegraded, CaptureFailure::Transcription, "Tessaline — STT problem",
         "Tessaline — Listening, STT problem (one source)"},
        {CaptureState::DeviceDegraded, CaptureFailure::AudioDevice, "Tessaline — Audio problem",
         "Tessaline — Listening, audio problem (one source)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tooltip);
        EXPECT_EQ(tray_tooltip(row.state, row.failure, row.title), row.tooltip);
    }
}

}  // namespace
}  // namespace tsl::tray
