// The tray over fakes of the indicator and the window: set-up builds the menu of the state in
// force, the sync redraws the icon and tooltip and keeps the flags the hiding rules read, the
// menu actions broadcast or show, quit ends at once without a capture, the hide shortcut
// hides, minimises or refuses by what can carry the state, and a window shown from out of sight
// comes back at its stored place, the HUD without taking the focus.
#include "app/app_state.h"
#include "app/capture_status.h"
#include "app/command_test_host.h"
#include "app/desktop_integration/desktop_services.h"
#include "app/desktop_integration/fake_desktop.h"
#include "app/desktop_integration/tray_control.h"
#include "app/desktop_integration/window_geometry_tracking.h"
#include "app/desktop_integration/window_presence.h"
#include "app/window_mode_state.h"

#include <gtest/gtest.h>

namespace tsl::app {
namespace {

// The application with a fake tray and a fake window behind their interface types. The test holds
// both fakes too, so it can change what the desktop answers, such as whether a host shows the
// icon, and then read the recorded calls. Tests that need the tray call setup_tray themselves,
// because some change the fakes first.
struct TrayFixture {
    TrayFixture() {
        manage_desktop_integration(host.app());
        host.app()->states().manage<TrayHost>(tray);
        host.app()->states().manage<DesktopWindow>(window);
    }
    AppState& state() { return host.state<AppState>(); }
    // Replaces the stored status under its lock and redraws nothing; the icon, tooltip and menu
    // follow when the sync is called.
    void set_state(CaptureState s, CaptureFailure failure = CaptureFailure::AudioDevice) {
        *lock_capture_status(*state().capture_state) = CaptureStatus{s, failure};
    }
    // One digit per menu entry in menu order, so a single string checks the whole menu: "100001"
    // means that just the first and the last of six entries can be chosen.
    std::string enabled_flags() {
        std::string flags;
        for (const auto& entry : tray->entries) {
            flags += entry.enabled ? '1' : '0';
        }
        return flags;
    }

    test::CommandTestHost host;
    std::shared_ptr<test::FakeTray> tray = std::make_shared<test::FakeTray>();
    std::shared_ptr<test::FakeWindow> window = std::make_shared<test::FakeWindow>();
};

TEST(TrayControl, SetupBuildsTheMenuOfTheStateAndComesUp) {
    TrayFixture f;
    setup_tray(f.host.app());
    ASSERT_EQ(f.tray->entries.size(), 6u);
    EXPECT_EQ(f.tray->entries[1].text, "Switch to HUD");
    // Without a capture the mode switch in entry 1 has its text but can't be chosen.
    EXPECT_EQ(f.enabled_flags(), "100001");
    EXPECT_EQ(f.tray->icon_id, "tessaline");
    EXPECT_EQ(f.tray->icon, tray::TrayIconKind::Ring);
    EXPECT_EQ(f.tray->tooltip, "Tessaline — Ready");
    EXPECT_TRUE(f.state().tray_up->load());
    EXPECT_EQ(f.host.log().out(),
              "[tray] up — it carries the capture state while the window is hidden\n");

    // The stored status and the arguments of the sync are given the same values, as they would be
    // after a real change of state.
    f.set_state(CaptureState::DeviceDegraded, CaptureFailure::Transcription);
    sync_tray_with_capture_state(f.host.app(), CaptureState::DeviceDegraded,
                                 CaptureFailure::Transcription);
    EXPECT_EQ(f.tray->icon, tray::TrayIconKind::DiscWithWarning);
    EXPECT_EQ(f.tray->tooltip, "Tessaline — Listening, STT problem (one source)");
    // The sync updates the existing menu too: entries 1, 3 and 4 have become available, and entry
    // 2 is still disabled.
    EXPECT_EQ(f.enabled_flags(), "110111");
    // A host shows the icon: no state picture on the window.
    EXPECT_EQ(f.window->calls.back(), "app icon");
    EXPECT_FALSE(f.state().overlay_shown.load());
}

TEST(TrayControl, WithoutAHostTheWindowIconCarriesTheState) {
    TrayFixture f;
    // Set before the set-up, so the icon has no host from the beginning and the window's own icon
    // has to show the state.
    f.tray->host_shows = false;
    setup_tray(f.host.app());
    sync_tray_with_capture_state(f.host.app(), CaptureState::Paused, CaptureFailure::AudioDevice);
    EXPECT_EQ(f.window->calls.back(), "state icon 1");
    // This flag is what the hide shortcut later relies on when no tray host shows the icon: it
    // then minimises the window instead of hiding it.
    EXPECT_TRUE(f.state().overlay_shown.load());
}

TEST(TrayControl, ALostTrayBringsTheHiddenWindowBack) {
    TrayFixture f;
    setup_tray(f.host.app());
    f.state().session_active->store(true);
    // The window is hidden directly, without the hide shortcut, while the tray is still marked as
    // up from the set-up. The sync is then the first to find out that the tray no longer answers.
    f.window->visible = false;
    f.tray->answering = false;
    sync_tray_with_capture_state(f.host.app(), CaptureState::Running, CaptureFailure::AudioDevice);
    EXPECT_FALSE(f.state().tray_up->load());
    EXPECT_NE(
        f.host.log().err().find("[tray] the tray icon is gone — hiding is off until it is back"),
        std::string::npos);
    // With its tray gone, a hidden window would leave the user no way to see or reach the running
    // session, so the sync has to show it.
    EXPECT_TRUE(f.window->visible);
}

TEST(TrayControl, ATrayHostThatGoesAwayIsALostTray) {
    struct Case {
        std::string name;
        bool shown_at_start;
        bool lost;
    };
    // Both cases end with no host and a hidden window. They differ in whether the icon was shown
    // before, and that decides whether a loss is reported.
    const Case cases[] = {
        {"the host goes away", true, true},
        {"no host from the start", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayFixture f;
        f.tray->host_shows = c.shown_at_start;
        setup_tray(f.host.app());
        // The first sync runs with the host as it was at the start, so the second one can tell a
        // host that went away from one that was missing all along.
        sync_tray_with_capture_state(f.host.app(), CaptureState::Running,
                                     CaptureFailure::AudioDevice);
        f.state().session_active->store(true);
        f.window->visible = false;
        f.tray->host_shows = false;
        sync_tray_with_capture_state(f.host.app(), CaptureState::Running,
                                     CaptureFailure::AudioDevice);
        EXPECT_FALSE(f.state().tray_up->load());
        // The message is expected just in the first case, but the flag and the window above and
        // below must come out the same in both: hiding is off, and the window is back.
        EXPECT_EQ(f.host.log().err().find("[tray] the tray icon is gone — hiding is off until it "
                                          "is back") != std::string::npos,
                  c.lost)
            << f.host.log().err();
        EXPECT_TRUE(f.window->visible);
    }
}

TEST(TrayControl, MenuActions) {
    TrayFixture f;
    setup_tray(f.host.app());
    f.window->visible = false;
    // Calls the handler that the set-up installed, with an item's id, as a click in the menu
    // would. Stop both brings the hidden window back and sends the event.
    f.tray->on_choice("stop");
    EXPECT_TRUE(f.window->visible);
    EXPECT_EQ(f.host.host().events().back(), (EmittedEvent{"tray-action", R"({"action":"stop"})"}));
    f.tray->on_choice("pause");
    EXPECT_EQ(f.host.host().events().back(),
              (EmittedEvent{"tray-action", R"({"action":"pause"})"}));
    // An unknown id is ignored: the count stays at the two events from stop and pause.
    f.tray->on_choice("no-such-item");
    EXPECT_EQ(f.host.host().events().size(), 2u);
    // No session is active here, so quitting needs no stop first: the flag is set, and the exit is
    // the last call made on the window.
    f.tray->on_choice("quit");
    EXPECT_TRUE(f.state().quitting.load());
    EXPECT_EQ(f.window->calls.back(), "exit 0");
    // The two lines must follow each other directly, which fixes the order: the choice is logged
    // before the window is shown.
    EXPECT_NE(f.host.log().out().find("[tray] stop chosen\n[window] shown\n"), std::string::npos);
}

TEST(TrayControl, HideShortcutFollowsWhatCarriesTheState) {
    struct Case {
        const char* name;
        bool tray_up;
        bool host_shows;
        bool overlay;
        bool visible_after;
        bool minimised_after;
        std::string_view line;
    };
    // The tray counts when it is up and a host shows it; in the second case it is up but unseen,
    // so the window icon takes over. A minimised window still counts as visible, because its
    // taskbar entry remains. When nothing can show the state, the window stays as it was.
    const Case cases[] = {
        {"tray", true, true, false, false, false,
         "[window] hidden — the tray carries the capture state"},
        {"window icon", true, false, true, true, true, "[window] minimized, not hidden"},
        {"nothing", false, false, false, true, false,
         "[window] not hidden: neither a tray icon nor the taskbar overlay can carry the capture "
         "state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayFixture f;
        setup_tray(f.host.app());
        f.state().session_active->store(true);
        // These values overwrite what the set-up has just stored, so they have to come after it.
        // The session must be active as well, or the shortcut would refuse for that reason before
        // it looks at the tray.
        f.state().tray_up->store(c.tray_up);
        f.tray->host_shows = c.host_shows;
        f.state().overlay_shown.store(c.overlay);
        hide_main_window(f.host.app());
        EXPECT_EQ(f.window->visible, c.visible_after);
        EXPECT_EQ(f.window->minimised, c.minimised_after);
        EXPECT_NE(f.host.log().out().find(c.line), std::string::npos) << f.host.log().out();
    }
}

TEST(TrayControl, ShowingFromOutOfSightKeepsThePlaceAndTheHudLeavesTheFocus) {
    struct Case {
        const char* name;
        WindowMode mode;
        bool hidden;  // else minimised
        bool give_focus_back;
        std::uint64_t foreground;  // the window's own handle is 7
        std::vector<std::string> calls;
        bool hand_back_line;
    };
    // The focus goes back when three things hold: the window is in HUD mode, the caller asks for
    // it, and another window has the foreground. Handle 3 is another window, so it gets the focus
    // again; with 7 the HUD had the focus itself and is shown normally. Place and size are
    // restored for a hidden window, while a minimised one is just brought back.
    const Case cases[] = {
        {"HUD from the hide shortcut",
         WindowMode::Hud,
         true,
         true,
         3,
         {"unminimise", "move 300,50", "resize 520x160", "show_without_focus", "focus 3"},
         true},
        {"HUD from the tray's Show",
         WindowMode::Hud,
         true,
         false,
         3,
         {"unminimise", "move 300,50", "resize 520x160", "show"},
         false},
        {"HUD that holds the focus itself",
         WindowMode::Hud,
         true,
         true,
         7,
         {"unminimise", "move 300,50", "resize 520x160", "show"},
         false},
        {"minimised HUD keeps its place",
         WindowMode::Hud,
         false,
         true,
         3,
         {"unminimise", "show_without_focus", "focus 3"},
         true},
        {"full window",
         WindowMode::Full,
         true,
         true,
         3,
         {"unminimise", "move 10,20", "resize 1200x700", "show"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayFixture f;
        {
            // The inner block releases this lock before the window is shown, because showing it
            // needs the same stored mode and geometry.
            auto modes = f.host.state<WindowModeState>().data.lock();
            modes->mode = c.mode;
            modes->hud_geometry = WindowGeometry{300, 50, 520, 160};
            modes->full_geometry = WindowGeometry{10, 20, 1200, 700};
        }
        f.window->maximised = false;
        f.window->visible = !c.hidden;
        f.window->minimised = !c.hidden;
        f.window->foreground = c.foreground;
        // Differs from both stored places, so a window that simply stayed where it was could not
        // pass for a restored one.
        f.window->position = {600, 460};
        ASSERT_TRUE(show_main_window(*f.host.app(), c.give_focus_back));
        // The order matters as much as the calls: the window is moved and resized before it is
        // shown, so it doesn't appear at the wrong place first, and the focus is handed back after
        // the showing.
        EXPECT_EQ(f.window->calls, c.calls);
        EXPECT_EQ(f.host.log().out().find("[window] HUD shown without keeping the focus") !=
                      std::string::npos,
                  c.hand_back_line)
            << f.host.log().out();

        // The window manager places the mapped window on its own: that place is not stored.
        f.window->position = {640, 480};
        // The tracker now sees 640,480, which the user did not choose. Storing it would make the
        // window drift a little with each hide and show.
        track_window_geometry(*f.host.app(), *f.window);
        const WindowGeometry stored = c.mode == WindowMode::Hud ? WindowGeometry{300, 50, 520, 160}
                                                                : WindowGeometry{10, 20, 1200, 700};
        // Taken after the tracking call, which works on the same data. The check covers the
        // geometry of the mode in use.
        auto modes = f.host.state<WindowModeState>().data.lock();
        EXPECT_EQ(c.mode == WindowMode::Hud ? modes->hud_geometry : modes->full_geometry, stored);
    }
}

TEST(TrayControl, HideShortcutAfterTheSessionRefuses) {
    TrayFixture f;
    setup_tray(f.host.app());
    // The tray is up and could carry the state, so the missing session is the one reason left to
    // refuse. Hiding is meant for a running capture.
    hide_main_window(f.host.app());
    EXPECT_TRUE(f.window->visible);
    EXPECT_NE(f.host.log().out().find("[window] not hidden: the session has already ended"),
              std::string::npos);
}

}  // namespace
}  // namespace tsl::app
