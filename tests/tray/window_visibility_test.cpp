// The hide shortcut's decision, the minimise rule and the sync's bring-back test as tables; the
// tray probe is asked only where the decision depends on it.
#include "tray/window_visibility.h"

#include <gtest/gtest.h>

namespace tsl::tray {
namespace {

// An empty optional stands for a window query that gave no answer, which the tables keep apart
// from a plain false.
constexpr std::optional<bool> kFailed = std::nullopt;

struct HideCase {
    const char* name;
    WindowSight sight;
    bool live;
    bool overlay;
    bool tray;
    HideStep step;
    // Whether decide_hide is expected to call the tray probe; the field tray is only the answer
    // the probe gives if called.
    bool tray_asked;
};

// The cases fix an order of precedence: a window out of sight is shown again, then an ended
// session is refused, and only then is the tray asked. A tray that carries the state wins over the
// state icon, so with both present the step is Hide; with the icon alone it is Minimise.
TEST(WindowVisibility, HideDecision) {
    const HideCase cases[] = {
        {"hidden window comes back", {false, false}, true, false, true, HideStep::ShowAgain, false},
        {"minimised window comes back", {true, true}, true, true, true, HideStep::ShowAgain, false},
        {"failed queries count as in sight",
         {kFailed, kFailed},
         true,
         false,
         true,
         HideStep::Hide,
         true},
        {"session over", {true, false}, false, true, true, HideStep::RefuseSessionEnded, false},
        {"tray carries the state", {true, false}, true, true, true, HideStep::Hide, true},
        {"state icon only", {true, false}, true, true, false, HideStep::Minimise, true},
        {"nothing carries it",
         {true, false},
         true,
         false,
         false,
         HideStep::RefuseNothingCarries,
         true},
    };
    for (const HideCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        // The probe notes that it was called before it answers, which lets the test see a decision
        // made without it.
        const HideStep step = decide_hide(c.sight, c.live, c.overlay, [&] {
            asked = true;
            return c.tray;
        });
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(asked, c.tray_asked);
    }
}

// Here overlay comes before live, the reverse of HideCase. Both are plain bools filled by
// position, so a row copied between the tables would compile with the two values swapped.
struct MinimiseCase {
    const char* name;
    WindowSight sight;
    bool overlay;
    bool live;
    bool tray;
    MinimiseStep step;
};

// Failed queries fall back to a visible, not minimised window: an unknown minimised state gives
// Nothing, while unknown visibility still lets a minimised window go to the tray. With no tray, a
// live session ends unless the state icon carries it.
TEST(WindowVisibility, MinimiseRule) {
    const MinimiseCase cases[] = {
        {"not minimised", {true, false}, false, true, true, MinimiseStep::Nothing},
        {"minimised query failed", {true, kFailed}, false, true, true, MinimiseStep::Nothing},
        {"already hidden", {false, true}, false, true, true, MinimiseStep::Nothing},
        {"to the tray", {true, true}, false, true, true, MinimiseStep::HideToTray},
        {"visibility failed counts as visible",
         {kFailed, true},
         false,
         true,
         true,
         MinimiseStep::HideToTray},
        {"nothing carries a live session",
         {true, true},
         false,
         true,
         false,
         MinimiseStep::EndSessionUnseen},
        {"no live session", {true, true}, false, false, false, MinimiseStep::StayMinimised},
        {"state icon carries it", {true, true}, true, true, false, MinimiseStep::StayMinimised},
    };
    for (const MinimiseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_minimise(c.sight, c.overlay, c.live, [&] { return c.tray; }), c.step);
    }
}

TEST(WindowVisibility, SyncBringsTheWindowBack) {
    struct Case {
        const char* name;
        // Hidden and out_of_sight are separate inputs because a minimised window is out of sight
        // without being hidden.
        bool tray_carries, overlay, hidden, out_of_sight, live, back;
    };
    // With the state icon, being hidden decides, even without a live session. With neither tray
    // nor icon, the window returns only if a live session is out of sight.
    const Case cases[] = {
        {"tray carries it", true, false, true, true, true, false},
        {"state icon on a hidden window", false, true, true, true, false, true},
        {"state icon on a minimised window", false, true, false, true, true, false},
        {"nothing shown, live, out of sight", false, false, false, true, true, true},
        {"nothing shown, no session", false, false, true, true, false, false},
        {"in sight", false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            window_must_come_back(c.tray_carries, c.overlay, c.hidden, c.out_of_sight, c.live),
            c.back);
    }
}

}  // namespace
}  // namespace tsl::tray
