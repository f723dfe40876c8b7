// The window's events on a fake window: which moves and resizes the geometry bookkeeping keeps
// and which it ignores, the minimise rule after a resize, saving on a close request, the close
// during a live session (the capture ends in time, or stays busy past the 1.5 s wait), and the
// second start's hand-over.
#include "app/desktop_integration/desktop_services.h"
#include "app/desktop_integration/fake_desktop.h"
#include "app/desktop_integration/second_instance.h"
#include "app/desktop_integration/session_close.h"
#include "app/desktop_integration/tray_control.h"
#include "app/desktop_integration/window_events.h"
#include "app/desktop_integration/window_geometry_tracking.h"
#include "app/desktop_integration/window_placement.h"
#include "app/session/model_change.h"
#include "app/session/session_start.h"
#include "app/session/session_test_host.h"
#include "app/settings/settings_file.h"
#include "app/window_mode_state.h"
#include "common/file_lock.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace tsl::test {
namespace {

using app::WindowEventType;
using app::WindowGeometry;
using app::WindowMode;
using namespace std::chrono_literals;

// A base of 10 s in nanoseconds. Each case adds its own delay to it, so 399 ms after the switch
// becomes 10'399'000'000.
constexpr std::uint64_t kSwitchAt = 10'000'000'000;
constexpr std::uint64_t kMs = 1'000'000;

// Overlapping matches count too, because the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
int count_of(const std::string& text, std::string_view part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Each case starts from a placement that would be kept in HUD mode, and its setup then changes
// what the case is about. The time of the event is passed in as a number, so the 400 ms limit is
// tested to the millisecond without sleeping.
TEST(WindowGeometryTracking, KeepsOnlyTheUsersOwnPlacementsOnAMonitor) {
    struct Case {
        const char* name;
        WindowMode mode;
        // Time between the last switch made by the program and the tracked event. The limit is
        // inclusive: 399 ms is ignored, 400 ms is kept.
        std::uint64_t after_switch_ns;
        std::function<void(FakeWindow&)> setup;
        // Whether the rectangle the window has after its setup must end up stored for the case's
        // mode.
        bool kept;
    };
    const std::vector<Case> cases = {
        {"500 ms after a switch", WindowMode::Hud, 500 * kMs, [](FakeWindow&) {}, true},
        {"399 ms after a switch", WindowMode::Hud, 399 * kMs, [](FakeWindow&) {}, false},
        {"exactly 400 ms after a switch", WindowMode::Hud, 400 * kMs, [](FakeWindow&) {}, true},
        {"maximised", WindowMode::Hud, 500 * kMs, [](FakeWindow& w) { w.maximised = true; }, false},
        {"minimised", WindowMode::Hud, 500 * kMs, [](FakeWindow& w) { w.minimised = true; }, false},
        {"framed while in HUD", WindowMode::Hud, 500 * kMs,
         [](FakeWindow& w) { w.decorated = true; }, false},
        {"frameless while in full", WindowMode::Full, 500 * kMs, [](FakeWindow&) {}, false},
        {"framed in full", WindowMode::Full, 500 * kMs, [](FakeWindow& w) { w.decorated = true; },
         true},
        {"failed state queries do not ignore it", WindowMode::Hud, 500 * kMs,
         [](FakeWindow& w) {
             // An unanswered state query is no reason to drop the placement; only a definite "yes,
             // maximised" or the like is.
             w.failing_queries = {
                 {"is_maximised", "x"}, {"is_minimised", "x"}, {"is_decorated", "x"}};
         },
         true},
        {"position unreadable", WindowMode::Hud, 500 * kMs,
         [](FakeWindow& w) {
             // Without a position there is no rectangle to store, so this failure drops the event,
             // unlike the failed state queries above.
             w.failing_queries = {{"outer_position", "x"}};
         },
         false},
        {"size not usable", WindowMode::Hud, 500 * kMs,
         [](FakeWindow& w) {
             // One zero side is enough to make the size unusable; the height of 160 is an ordinary
             // one.
             w.size = {0, 160};
         },
         false},
        {"off every monitor", WindowMode::Hud, 500 * kMs,
         [](FakeWindow& w) {
             // With the size of 600x200 the rectangle runs from y = -10 to y = 190, and it must
             // still be ignored.
             w.position = {700, -10};
         },
         false},
        {"off-monitor, but the monitor list is unreadable", WindowMode::Hud, 500 * kMs,
         [](FakeWindow& w) {
             w.position = {700, -10};
             // The same position as in the case before. Only the unreadable list differs, so a
             // placement is rejected as off-monitor only when there are monitors to compare it
             // with.
             w.failing_queries = {{"available_monitors", "x"}};
         },
         true},
        {"off-monitor, but no monitor is listed", WindowMode::Hud, 500 * kMs,
         [](FakeWindow& w) {
             w.position = {700, -10};
             // An empty list is handled like an unreadable one: nothing to compare with, so the
             // placement is kept.
             w.monitors.clear();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::WindowModeState state;
        // Each lock here is a temporary that ends with its statement, so none is held when
        // track_window_geometry is given the same state.
        state.data.lock()->mode = c.mode;
        state.data.lock()->last_programmatic_switch_ns = kSwitchAt;
        FakeWindow window;
        // The baseline of a HUD window the user has placed. It has to be set before the case's
        // setup, which overrides parts of it.
        window.maximised = false;
        window.decorated = false;
        window.position = {30, 40};
        window.size = {600, 200};
        c.setup(window);
        app::track_window_geometry(state, window, kSwitchAt + c.after_switch_ns);
        const auto stored = app::geometry_for(app::preferences_of(*state.data.lock()), c.mode);
        if (c.kept) {
            // The expectation is read from the window after its setup, so the kept off-monitor
            // cases expect 700,-10 while the others expect 30,40.
            EXPECT_EQ(stored, (WindowGeometry{window.position.x, window.position.y,
                                              window.size.width, window.size.height}));
        } else {
            EXPECT_EQ(stored, std::nullopt);
        }
        // The other mode's rectangle must stay empty in every case: an event may only touch the
        // slot of the mode the window is in.
        EXPECT_EQ(app::geometry_for(app::preferences_of(*state.data.lock()),
                                    c.mode == WindowMode::Hud ? WindowMode::Full : WindowMode::Hud),
                  std::nullopt);
    }
}

// Every test starts with a frameless HUD window at 30,40 of 600x200, which the bookkeeping would
// accept, and with no stored geometry. The settings path points into a temporary folder, so a save
// made by a close can be read back with load_settings.
class WindowEvents : public ::testing::Test {
protected:
    WindowEvents() {
        session_.host().app()->states().manage<app::DesktopWindow>(window_);
        // This guard lasts to the end of the constructor and is gone before a test body runs and
        // takes the lock itself.
        auto data = state().data.lock();
        data->settings_path = dir_ / "settings.json";
        data->mode = WindowMode::Hud;
        window_->maximised = false;
        window_->decorated = false;
        window_->position = {30, 40};
        window_->size = {600, 200};
    }
    app::WindowModeState& state() { return session_.host().state<app::WindowModeState>(); }
    app::AppHandlePtr app() { return session_.host().app(); }
    /// Runs what was posted to the "event loop" until the window is destroyed.
    bool destroyed_within(std::chrono::milliseconds limit) {
        // The polling thread plays the event loop: each round first runs the posted work and then
        // looks at the flag. A false result means the limit ran out with the window still there,
        // which some tests expect.
        return wait_until(
            [&] {
                session_.host().host().run_posted();
                return window_->destroyed;
            },
            limit);
    }
    // The handler's answer matters for a close request: true holds the window open while the close
    // is finished elsewhere, false lets it close at once. Moves and resizes answer false.
    bool event(std::string_view label, WindowEventType type) {
        return app::on_window_event(app(), label, type);
    }
    /// A running session with its push-to-suggest shortcut registered, whose release (at the
    /// session's end) waits until the test lets go of the returned service.
    std::shared_ptr<HeldShortcuts> run_session_with_a_held_shortcut_release() {
        // The caller must complete let_go on the returned object, as the release waits for it.
        // Until then a close that depends on the release cannot finish.
        auto shortcuts = std::make_shared<HeldShortcuts>();
        app()->states().manage<app::GlobalShortcutService>(shortcuts);
        app::manage_desktop_integration(app());
        // Slot 0 is filled by hand once the session runs, so that the session's end finds a
        // registration to release.
        session_.start_running();
        (*session_.host().state<app::AppState>().hotkey_registrations.lock())[0] =
            app::HotkeyRegistration{tray::kModifierCtrl | tray::kModifierAlt, 0x67};
        return shortcuts;
    }

    // Declared before the session host and therefore destroyed after it.
    TempDir dir_;
    SessionTestHost session_;
    std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
};

TEST_F(WindowEvents, MovesAndResizesOfTheMainWindowAreTrackedAndAMinimisingResizeGoesToTheTray) {
    // A tray that carries the capture state, so that the minimise rule hides the window.
    auto tray = std::make_shared<FakeTray>();
    tray->icon_id = "tessaline";
    session_.host().app()->states().manage<app::TrayHost>(tray);
    // Set by hand, as no tray set-up runs in this test.
    session_.host().state<app::AppState>().tray_up->store(true);

    // The window already has a rectangle that would be kept, so the empty result below can only
    // come from the label: events of windows other than "main" are not tracked.
    EXPECT_FALSE(event("settings", WindowEventType::Moved));
    EXPECT_EQ(state().data.lock()->hud_geometry, std::nullopt);

    EXPECT_FALSE(event("main", WindowEventType::Moved));
    EXPECT_EQ(state().data.lock()->hud_geometry, (WindowGeometry{30, 40, 600, 200}));

    // Only the size changes, yet a resize stores the whole rectangle again, position included.
    window_->size = {700, 220};
    EXPECT_FALSE(event("main", WindowEventType::Resized));
    EXPECT_EQ(state().data.lock()->hud_geometry, (WindowGeometry{30, 40, 700, 220}));
    EXPECT_TRUE(window_->visible);

    // Minimised: a move is ignored and runs no minimise rule; a resize runs it after the
    // bookkeeping, which ignores the minimised window.
    window_->minimised = true;
    // A non-zero size that differs from the stored 700x220. If the bookkeeping accepted a
    // minimised window, the last check on hud_geometry would find 1x1.
    window_->size = {1, 1};
    EXPECT_FALSE(event("main", WindowEventType::Moved));
    EXPECT_TRUE(window_->visible);
    EXPECT_FALSE(event("main", WindowEventType::Resized));
    EXPECT_FALSE(window_->visible);
    // One call in the whole test: the tracked moves and resizes before it only read the window and
    // never operated it.
    EXPECT_EQ(window_->calls, (std::vector<std::string>{"hide"}));
    EXPECT_NE(session_.host().log().out().find("[window] minimized to the tray\n"),
              std::string::npos);
    EXPECT_EQ(state().data.lock()->hud_geometry, (WindowGeometry{30, 40, 700, 220}));
    // Nothing is written before a save.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
}

// With no session to end, the whole close happens inside the event: the geometry is on disk when
// the handler returns, and its false answer lets the window go.
TEST_F(WindowEvents, ClosingWithoutASessionSavesTheGeometryAndLetsTheWindowClose) {
    // Stored directly instead of through a move, so the test depends on the close alone.
    state().data.lock()->hud_geometry = WindowGeometry{30, 40, 600, 200};
    EXPECT_FALSE(event("main", WindowEventType::CloseRequested));
    EXPECT_EQ(app::load_settings(dir_ / "settings.json").records.window.hud,
              (WindowGeometry{30, 40, 600, 200}));
    EXPECT_EQ(session_.host().log().out(), "");
    // Nothing waits for the event loop, so no later destroy can hit a window that is already
    // closing.
    EXPECT_EQ(session_.host().host().posted_count(), 0u);
}

TEST_F(WindowEvents, ClosingDuringASessionEndsItFirstThenDestroysTheWindow) {
    // The session makes the close asynchronous: the handler saves, answers true, and the window is
    // destroyed later by work that needs run_posted.
    session_.start_running();
    state().data.lock()->hud_geometry = WindowGeometry{30, 40, 600, 200};
    EXPECT_TRUE(event("main", WindowEventType::CloseRequested));
    // Written before the session is ended.
    EXPECT_EQ(app::load_settings(dir_ / "settings.json").records.window.hud,
              (WindowGeometry{30, 40, 600, 200}));
    // The log is read only after the destroy, when both lines of the close have been written.
    ASSERT_TRUE(destroyed_within(5s));
    const std::string out = session_.host().log().out();
    const auto ending = out.find("[app] window close: ending the session before exit\n");
    const auto wiped = out.find("[app] window close: capture stopped and buffers wiped\n");
    // Both positions are checked before they are compared, because npos is the largest value: a
    // missing "wiped" line would otherwise pass as coming last.
    ASSERT_NE(ending, std::string::npos) << out;
    ASSERT_NE(wiped, std::string::npos) << out;
    EXPECT_LT(ending, wiped);
    EXPECT_EQ(session_.host().log().err().find("window close"), std::string::npos);
}

// The session's shortcuts are released on a thread of their own once its capture has ended, and
// an ungrab needs the event loop: the window, and with it the loop, goes only after the release.
TEST_F(WindowEvents, ClosingDuringASessionDestroysTheWindowOnlyOnceItsShortcutsAreReleased) {
    const auto shortcuts = run_session_with_a_held_shortcut_release();
    EXPECT_TRUE(event("main", WindowEventType::CloseRequested));
    // Nothing holds the capture itself here, so a window still present after 400 ms is waiting for
    // the blocked release.
    EXPECT_FALSE(destroyed_within(400ms));
    shortcuts->let_go.set_value();
    ASSERT_TRUE(destroyed_within(5s));
    const std::string out = session_.host().log().out();
    // The release must be logged before the close reports that it is done, which ties the order to
    // the log and not only to the 400 ms of waiting.
    const auto released = out.find("[hotkey] push-to-suggest released\n");
    const auto wiped = out.find("[app] window close: capture stopped and buffers wiped\n");
    ASSERT_NE(released, std::string::npos) << out;
    EXPECT_LT(released, wiped) << out;
    EXPECT_EQ(session_.host().log().err().find("[hotkey]"), std::string::npos)
        << session_.host().log().err();
}

// A release of the shortcuts still running when the close comes (the session stopped before it,
// its ungrabs wait for the event loop): the close is held until the release has ended.
TEST_F(WindowEvents, ACloseDuringARunningShortcutReleaseWaitsForItsEnd) {
    const auto shortcuts = run_session_with_a_held_shortcut_release();
    // The session is over before the close is asked for. What remains is its shortcut release,
    // blocked on let_go.
    session_.stop_and_wait();
    const auto& in_flight = session_.host().state<app::AppState>().shortcut_releases_in_flight;
    // Waiting for the counter to reach 1 makes sure the release has begun; a close sent earlier
    // might find nothing in flight and would test something else.
    ASSERT_TRUE(wait_until([&] { return in_flight->load() == 1; }));

    // True although no session runs any more: a release in flight is enough to hold the close.
    EXPECT_TRUE(event("main", WindowEventType::CloseRequested));
    EXPECT_FALSE(destroyed_within(400ms));
    shortcuts->let_go.set_value();
    ASSERT_TRUE(destroyed_within(5s));
    // The counter is back at zero by the time the window is gone, so the destroy did not overtake
    // the release.
    EXPECT_EQ(in_flight->load(), 0u);
    const std::string out = session_.host().log().out();
    EXPECT_LT(out.find("[hotkey] push-to-suggest released\n"),
              out.find("[app] window close: capture stopped and buffers wiped\n"))
        << out;
}

// Another process holding the settings file's lock (stopped inside a save) costs the close a
// moment, not the save's whole wait: the geometry is not saved and the log says why.
TEST_F(WindowEvents, ACloseDoesNotWaitForASettingsLockHeldElsewhere) {
    state().data.lock()->hud_geometry = WindowGeometry{30, 40, 600, 200};
    // Held by the test until it returns. The lock is a file of its own next to the settings,
    // settings.json.lock, as the expected message shows.
    const auto held = FileLock::acquire(dir_ / "settings.json");
    ASSERT_TRUE(held);
    const auto asked = std::chrono::steady_clock::now();
    // A failed save does not keep the window open: the answer is the same as for a close that
    // saved.
    EXPECT_FALSE(event("main", WindowEventType::CloseRequested));
    // A quarter of the usual lock wait is the upper bound, so a close that used the full wait
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kFileLockWait / 4);
    EXPECT_EQ(session_.host().log().err(),
              "[window] the geometry could not be saved: could not lock " +
                  (dir_ / "settings.json.lock") + ": it is held by another process\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
}

TEST_F(WindowEvents, ACaptureBusyPastTheWaitIsClosedAnywayAfterOneAndAHalfSeconds) {
    // Keeps the capture loop from ending, which stands for a transcription that cannot be
    // interrupted. It is set before the session starts.
    session_.runtime().hold_loop_end = true;
    session_.start_running();
    // Taken before the event, so the measured time covers the whole wait of the close.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(event("main", WindowEventType::CloseRequested));
    ASSERT_TRUE(destroyed_within(5s));
    const auto waited = std::chrono::steady_clock::now() - asked;
    // The lower bound shows that the capture was given its full 1.5 s; the upper one leaves as
    // much again for a slow machine while still catching a wait that is done twice.
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, 3000ms);
    EXPECT_NE(session_.host().log().err().find(
                  "[app] window close: capture still running after 1500ms (a transcription in "
                  "flight cannot be cancelled) — closing anyway, process exit frees the buffers\n"),
              std::string::npos)
        << session_.host().log().err();
    // The success line must be absent, since the buffers of a capture that still runs have not
    // been wiped.
    EXPECT_EQ(session_.host().log().out().find("buffers wiped"), std::string::npos);
    // Lets the held loop finish before the fixture is torn down.
    session_.runtime().hold_loop_end = false;
}

TEST_F(WindowEvents, AFailedDestroyIsLogged) {
    session_.start_running();
    window_->failing = {{"destroy", "the display went away"}};
    EXPECT_TRUE(event("main", WindowEventType::CloseRequested));
    // The destroy fails, so this waits for the recorded call instead of the window's destroyed
    // flag; the fake records an operation even when it is made to fail.
    ASSERT_TRUE(wait_until([&] {
        session_.host().host().run_posted();
        // The emptiness check has to come first, as back() on an empty vector is undefined.
        return !window_->calls.empty() && window_->calls.back() == "destroy";
    }));
    EXPECT_NE(session_.host().log().err().find(
                  "[app] window close: destroy failed: the display went away\n"),
              std::string::npos)
        << session_.host().log().err();
}

// Two ways out of the same call: without a session the application exits directly, with one the
// session is ended first and the window destroyed. Both save the geometry before quit_application
// returns.
TEST_F(WindowEvents, QuittingFromTheTraySavesTheGeometryThenEndsTheSessionOrTheApplication) {
    state().data.lock()->hud_geometry = WindowGeometry{30, 40, 600, 200};
    app::quit_application(app());
    EXPECT_TRUE(session_.host().state<app::AppState>().quitting.load());
    EXPECT_EQ(app::load_settings(dir_ / "settings.json").records.window.hud,
              (WindowGeometry{30, 40, 600, 200}));
    EXPECT_EQ(window_->calls, (std::vector<std::string>{"exit 0"}));

    // With a capture running (as in a new run), the close thread ends it and destroys the
    // window instead.
    window_->calls.clear();
    // The first quit left the flag set, and a start is refused while the application is quitting.
    session_.host().state<app::AppState>().quitting.store(false);
    // Differs from the first rectangle, so the file read below proves a second save and not the
    // leftover of the first.
    state().data.lock()->hud_geometry = WindowGeometry{50, 60, 600, 200};
    session_.start_running();
    app::quit_application(app());
    EXPECT_EQ(app::load_settings(dir_ / "settings.json").records.window.hud,
              (WindowGeometry{50, 60, 600, 200}));
    ASSERT_TRUE(destroyed_within(5s));
    // No "exit 0" this time: with a session running, the destroy is the only operation on the
    // window.
    EXPECT_EQ(window_->calls, (std::vector<std::string>{"destroy"}));
}

// The close, and the quit of the tray and the signals, while a start prepares its engines or a
// paused model hand-off retires its pipeline: the quitting flag comes first, the window stays
// until what was in flight has ended, and that opens no session, claims no shortcut and publishes
// nothing.
TEST(ExitInFlight, TheExitWaitsForAStartOrAModelHandOffThatThenOpensNothing) {
    // What is caught half-way when the exit comes: a start still preparing its engines, or a model
    // change waiting for the old pipeline to end.
    enum class Moment { Start, HandOff };
    struct Case {
        const char* name;
        Moment moment;
        // True sends the window's close request, false calls quit_application. Both must lead to
        // the same result, so the checks below do not ask which one was used.
        bool by_close;
    };
    const Case cases[] = {
        {"close during a start", Moment::Start, true},
        {"quit during a start", Moment::Start, false},
        {"close during a hand-off", Moment::HandOff, true},
        {"quit during a hand-off", Moment::HandOff, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is built anew for each case, because the quitting flag stays set after an
        // exit and would refuse the next start.
        TempDir dir;
        SessionTestHost session;
        const app::AppHandlePtr app = session.host().app();
        const auto window = std::make_shared<FakeWindow>();
        const auto desktop = std::make_shared<RecordingDesktop>();
        app->states().manage<app::DesktopWindow>(window);
        app->states().manage<app::CaptureDesktopServices>(desktop);
        // The exit saves the geometry, so the path has to lead into the temporary folder.
        session.settings().settings.lock()->settings_path = app::settings_path_in(dir.path());
        auto& runtime = session.runtime();
        const auto& state = session.state();

        std::future<std::string> answer;
        if (c.moment == Moment::Start) {
            // Held before the call is made, so the start cannot pass its preparation first. The
            // call blocks until then and therefore runs on a thread of its own.
            runtime.hold_preparation();
            answer =
                std::async(std::launch::async, [&] { return session.call("start_capture").body; });
            // The exit must find the start inside its preparation. Sent too early, it would only
            // test the refusal of a start that had not begun.
            ASSERT_TRUE(wait_until([&] { return runtime.preparation_waiting(); }));
        } else {
            // A fatal failure inside start_running returns only from that function; the wrapper
            // carries it on, so the test stops here too.
            ASSERT_NO_FATAL_FAILURE(session.start_running());
            ASSERT_TRUE(session.call("pause_capture").ok);
            // Both events, of the start and of the pause, must be in before the published list is
            // measured below; a late one would be counted as an effect of the exit.
            ASSERT_TRUE(session.wait_published(2));
            // Set only now, with the session paused, so that the hand-off stalls while it retires
            // the old pipeline.
            runtime.hold_loop_end = true;
            answer = std::async(std::launch::async, [&] {
                const auto changed = app::change_transcription_model(
                    app, session.state(), session.settings(), session.shared_runtime(),
                    app::SttPreference::Qwen);
                // A hand-off that went through would answer "changed" and fail the comparison with
                // the refusal text below.
                return changed ? std::string("changed") : changed.error();
            });
            ASSERT_TRUE(wait_until([&] { return state.model_handoff_active->load(); }));
        }
        // The starting point for the checks after the exit. In the hand-off cases a session has
        // already published and may have claimed its shortcut, so only differences from here on
        // count.
        const std::size_t published = session.published().size();
        const int claims = desktop->claims.load();

        if (c.by_close) {
            EXPECT_TRUE(app::on_window_event(app, "main", WindowEventType::CloseRequested));
        } else {
            app::quit_application(app);
        }
        // Already set when either call returns, while the start or the hand-off is still held.
        // Once let go, they find the flag and give up.
        EXPECT_TRUE(state.quitting.load());
        // Gives a destroy that comes too early time to be posted; the next line would then run it
        // and the check would catch it.
        std::this_thread::sleep_for(100ms);
        session.host().host().run_posted();
        EXPECT_FALSE(window->destroyed) << "the window went while a start was in flight";

        // Both holds are lifted whatever the case, since the one that was not used has nothing
        // waiting on it.
        runtime.release_preparation();
        runtime.hold_loop_end = false;
        // The start and the hand-off are refused with the same text, and get() also waits until
        // the held operation has really ended.
        EXPECT_EQ(answer.get(), app::kQuittingBeforeStart);
        ASSERT_TRUE(wait_until([&] {
            session.host().host().run_posted();
            return window->destroyed;
        }));
        // The one pipeline of the hand-off cases is that of the session started above; a second
        // would mean the new model was opened after the exit.
        EXPECT_EQ(runtime.spawned.load(), c.moment == Moment::Start ? 0 : 1);
        // Engines prepared before the refusal have to be freed as well. The count is polled
        // because it may reach zero a little after the window is gone.
        EXPECT_TRUE(wait_until([&] { return runtime.live_engines->load() == 0; }));
        EXPECT_EQ(desktop->claims.load(), claims);
        // Only the end of the session that ran: the hand-off opened no new one.
        auto after = session.published();
        // Drops what was published before the exit, leaving only what the exit caused.
        after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(published));
        EXPECT_EQ(after, (c.moment == Moment::Start ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"stopped"}));
        const std::string out = session.host().log().out();
        EXPECT_EQ(count_of(out, "[app] STT session ready: "), c.moment == Moment::Start ? 0 : 1)
            << out;
        const auto ending = out.find("[app] window close: ending the session before exit\n");
        const auto wiped = out.find("[app] window close: capture stopped and buffers wiped\n");
        ASSERT_NE(ending, std::string::npos) << out;
        EXPECT_LT(ending, wiped) << out;
    }
}

// Each operation is tried even if the one before it was refused, so a window that cannot be
// unminimised is still shown and focused.
TEST(SecondInstance, BringsTheWindowBackStepByStepWhateverFails) {
    struct Case {
        // The operation that is made to fail; an empty name means that none does.
        const char* failing;
        std::vector<std::string> ops;
    };
    const Case cases[] = {
        {"", {"unminimise", "show", "set_focus"}},
        {"unminimise", {"unminimise", "show", "set_focus"}},
        {"show", {"unminimise", "show", "set_focus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        CommandTestHost host;
        auto window = std::make_shared<FakeWindow>();
        window->minimised = true;
        window->visible = false;
        if (*c.failing != '\0') {
            window->failing = {{c.failing, "refused"}};
        }
        host.app()->states().manage<app::DesktopWindow>(window);
        app::on_second_instance(*host.app(), {"app", "sales"}, "/tmp");
        EXPECT_EQ(window->calls, c.ops);
        EXPECT_EQ(host.log().out(),
                  "[app] a second Tessaline was launched - focusing the running one instead\n");
        // A refused step is passed over in silence.
        EXPECT_EQ(host.log().err(), "");
        // The second start was given "sales" as an argument, but the running application keeps its
        // own playbook.
        EXPECT_EQ(host.app()->state<app::AppState>()->playbook, "support");
    }
    // No window is managed here. The call must cope with that and still log the launch.
    CommandTestHost without_window(CommandTestHost::Options{.host = {{}, {}}});
    app::on_second_instance(*without_window.app(), {}, "/");
    EXPECT_EQ(without_window.log().out(),
              "[app] a second Tessaline was launched - focusing the running one instead\n");
}

}  // namespace
}  // namespace tsl::test
