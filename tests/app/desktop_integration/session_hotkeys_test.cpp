// The session's shortcuts through the command host with a fake shortcut service: the claim and
// its failure lines, the repeat rule of held keys, the release after a stop, and the settings
// load and save with their refusals and the re-claim during a live session; presses from the key
// thread while other threads claim, move and release the shortcuts.
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/capture_state/capture_state_publisher.h"
#include "app/command_test_host.h"
#include "app/desktop_integration/desktop_services.h"
#include "app/desktop_integration/session_hotkeys.h"
#include "app/settings/settings_file.h"
#include "app/desktop_integration/fake_desktop.h"
#include "app/ending_thread_app.h"
#include "common/log.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace tsl::app {
namespace {

using test::FakeShortcuts;
using test::HeldShortcuts;

// The parsed forms of the default push and pause bindings, needed because the fake service is
// driven by modifiers and a key code, not by binding text. The code is that of the lower-case
// letter, 0x67 for g, although the text spells the key as G.
constexpr tray::HotkeyShortcut kCtrlAltG{tray::kModifierCtrl | tray::kModifierAlt, 0x67};
constexpr tray::HotkeyShortcut kCtrlAltH{tray::kModifierCtrl | tray::kModifierAlt, 0x68};

// The application with a fake shortcut service that the test and the application share, so a test
// can deliver key events and count the grabs that the code under test has made. It starts with no
// live session and no stored bindings; each test sets what it needs before it claims.
struct HotkeyFixture {
    HotkeyFixture() {
        app::manage_desktop_integration(host.app());
        // The explicit template argument manages the fake under the interface type instead of as a
        // FakeShortcuts. Both members have their initial values by the time this body runs, so the
        // pointer is already filled.
        host.app()->states().manage<GlobalShortcutService>(shortcuts);
    }
    AppState& state() { return host.state<AppState>(); }
    // Changes the flag alone. Storing false releases nothing by itself: the release starts when
    // the Stopped state is published, which tests do separately.
    void set_live(bool live) { state().session_active->store(live); }
    // Replaces the bindings in memory and writes no file. The positions are push, pause, hide and
    // mode, and an empty position stands for that action's default.
    void store_bindings(std::array<std::optional<std::string>, 4> bindings) {
        host.state<AudioSettingsState>().settings.lock()->hotkey_bindings = std::move(bindings);
    }
    // Counts by name, so that other events the application may emit don't disturb the expected
    // numbers. Each comparison adds 0 or 1.
    std::size_t hotkey_events() {
        std::size_t n = 0;
        for (const auto& e : host.host().events()) {
            n += e.name == "hotkey";
        }
        return n;
    }

    test::CommandTestHost host;
    std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
};

TEST(SessionHotkeys, ClaimWithTheDefaultsHoldsAllFour) {
    HotkeyFixture f;
    f.set_live(true);
    claim_session_hotkeys(f.host.app());
    EXPECT_EQ(f.host.log().out(),
              "[hotkey] push-to-suggest is on CmdOrCtrl+Alt+G for this session\n"
              "[hotkey] pause/resume is on CmdOrCtrl+Alt+H for this session\n"
              "[hotkey] hide/show window is on CmdOrCtrl+Alt+S for this session\n"
              "[hotkey] HUD/full window is on CmdOrCtrl+Alt+O for this session\n");
    // globalActive reports whether the action is registered right now, so the reply depends on the
    // claim above having succeeded for all four.
    const auto loaded = f.host.call("load_hotkey_settings");
    ASSERT_TRUE(loaded.ok) << loaded.body;
    EXPECT_EQ(
        loaded.body,
        R"({"actions":[)"
        R"({"action":"push","binding":"CmdOrCtrl+Alt+G","defaultBinding":"CmdOrCtrl+Alt+G","globalActive":true,"issue":null},)"
        R"({"action":"pause","binding":"CmdOrCtrl+Alt+H","defaultBinding":"CmdOrCtrl+Alt+H","globalActive":true,"issue":null},)"
        R"({"action":"hide","binding":"CmdOrCtrl+Alt+S","defaultBinding":"CmdOrCtrl+Alt+S","globalActive":true,"issue":null},)"
        R"({"action":"mode","binding":"CmdOrCtrl+Alt+O","defaultBinding":"CmdOrCtrl+Alt+O","globalActive":true,"issue":null}],)"
        R"("sessionLive":true})");
    // A second claim (a save during the session) skips what is already held.
    claim_session_hotkeys(f.host.app());
    EXPECT_EQ(f.shortcuts->grabbed(), 4u);
}

TEST(SessionHotkeys, ClaimFailuresCostOnlyTheirOwnAction) {
    HotkeyFixture f;
    f.set_live(true);
    // Push and mode keep their defaults, pause gets a name that is no key, and hide spells push's
    // default in another order and case. Since combinations are compared after parsing,
    // "alt+control+g" equals CmdOrCtrl+Alt+G, and hide loses because push comes earlier in the
    // action order.
    f.store_bindings({std::nullopt, "Ctrl+Hyper", "alt+control+g", std::nullopt});
    f.shortcuts->taken_elsewhere.insert(
        FakeShortcuts::key({tray::kModifierCtrl | tray::kModifierAlt, 0x6f}));  // CmdOrCtrl+Alt+O
    claim_session_hotkeys(f.host.app());
    EXPECT_EQ(f.host.log().out(),
              "[hotkey] push-to-suggest is on CmdOrCtrl+Alt+G for this session\n");
    // The whole error text is compared, so the order counts as well: pause, hide, mode. One
    // failure doesn't end the loop over the actions, and each line gives its own cause: parse
    // error, clash within the application, or clash with another program.
    EXPECT_EQ(
        f.host.log().err(),
        "[hotkey] 'Ctrl+Hyper' is not a usable binding for pause/resume ('Hyper' is not a key "
        "name) — window key only\n"
        "[hotkey] 'alt+control+g' is already another Tessaline shortcut — hide/show window has "
        "no global key this session; change one of them in Settings\n"
        "[hotkey] 'CmdOrCtrl+Alt+O' is already taken by another application (the combination "
        "is grabbed by another client) — window key only\n");
    const auto loaded = f.host.call("load_hotkey_settings");
    // The settings reply returns the stored text unchanged along with the parse problem, so the
    // user can see and correct what was typed.
    EXPECT_NE(
        loaded.body.find(
            R"x("binding":"Ctrl+Hyper","defaultBinding":"CmdOrCtrl+Alt+H","globalActive":false,"issue":"'Ctrl+Hyper' is not a usable key combination ('Hyper' is not a key name)"})x"),
        std::string::npos)
        << loaded.body;
    EXPECT_EQ(f.shortcuts->grabbed(), 1u);
}

TEST(SessionHotkeys, NothingIsClaimedOutsideALiveSession) {
    HotkeyFixture f;
    f.set_live(true);
    // The live flag stays true here: a requested stop alone is enough to keep the claim from
    // registering anything.
    f.state().stop_requested->store(true);
    claim_session_hotkeys(f.host.app());
    EXPECT_EQ(f.shortcuts->grabbed(), 0u);
    EXPECT_NE(
        f.host.log().out().find(
            "[hotkey] the session ended before push-to-suggest was claimed — nothing registered"),
        std::string::npos);
}

// A shortcut service whose event loop ends with the application during the first registration.
class EndingLoopShortcuts final : public GlobalShortcutService {
public:
    explicit EndingLoopShortcuts(AppState& state) : state_(state) {}
    Status register_shortcut(const tray::HotkeyShortcut& /*shortcut*/,
                             HotkeyHandler /*handler*/) override {
        // The flag is set before the failure is returned, so a caller that looks at it after the
        // failed registration can tell an exit from a combination held by another program.
        state_.quitting.store(true);
        return fail("the event loop has ended");
    }
    Status unregister_shortcut(const tray::HotkeyShortcut& /*shortcut*/) override { return {}; }

private:
    // A plain reference that owns nothing: the state has to be alive for each registration call.
    AppState& state_;
};

TEST(SessionHotkeys, AClaimDuringTheExitRegistersNothingAndBlamesNoOtherApplication) {
    struct Case {
        const char* name;
        bool quitting_before;
        bool loop_ends_meanwhile;
        const char* first_line;
    };
    // The wording tells the two moments apart: "is not registered" when the exit was known
    // beforehand, "was not registered", with the service's reason, when the attempt itself failed.
    const Case cases[] = {
        {"quitting before the claim", true, false,
         "[hotkey] the application is quitting — push-to-suggest is not registered\n"},
        {"the loop ends during the claim", false, true,
         "[hotkey] the application is quitting — push-to-suggest was not registered (the event "
         "loop has ended)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CommandTestHost host;
        app::manage_desktop_integration(host.app());
        AppState& state = host.state<AppState>();
        const auto shortcuts = std::make_shared<FakeShortcuts>();
        if (c.loop_ends_meanwhile) {
            host.app()->states().manage<GlobalShortcutService>(
                std::make_shared<EndingLoopShortcuts>(state));
        } else {
            host.app()->states().manage<GlobalShortcutService>(shortcuts);
        }
        state.session_active->store(true);
        state.quitting.store(c.quitting_before);
        claim_session_hotkeys(host.app());
        const std::string& out = host.log().out();
        // Compares the first line with its newline, leaving open what the later actions print.
        // With no output at all, npos + 1 wraps to 0 and the empty result fails the comparison.
        EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.first_line);
        // An exit is no fault of the binding, so it belongs in the normal output and the error
        // stream has to stay empty.
        EXPECT_EQ(host.log().err(), "");
        EXPECT_EQ(shortcuts->grabbed(), 0u);
    }
}

TEST(SessionHotkeys, HeldKeyFiresOnceAndAReleaseRearms) {
    HotkeyFixture f;
    f.set_live(true);
    claim_session_hotkeys(f.host.app());
    // A held key arrives as a row of presses without a release between them. The service accepts
    // all five, which the assertion checks, and the application reduces them to one event.
    for (int repeat = 0; repeat < 5; ++repeat) {
        ASSERT_TRUE(f.shortcuts->deliver(kCtrlAltG, HotkeyKeyState::Pressed));
    }
    EXPECT_EQ(f.hotkey_events(), 1u);
    // The release ends the hold at once: the press right after it fires although far less than the
    // two seconds of the repeat rule have passed. The release itself emits nothing, since the
    // count grows by just one.
    f.shortcuts->deliver(kCtrlAltG, HotkeyKeyState::Released);
    f.shortcuts->deliver(kCtrlAltG, HotkeyKeyState::Pressed);
    EXPECT_EQ(f.hotkey_events(), 2u);
    EXPECT_EQ(f.host.host().events().back(), (EmittedEvent{"hotkey", R"({"action":"push"})"}));
}

TEST(SessionHotkeys, RepeatRuleCountsFromTheLatestPress) {
    HotkeyFixture f;
    // Calls the handler directly with chosen times, so the rule is tested without waiting. Times
    // are given in milliseconds and passed on as nanoseconds: 10'000 becomes 10'000'000'000. No
    // release is sent in this test, so the gap between presses alone decides.
    const auto press = [&f](std::uint64_t at_ms) {
        on_hotkey_action(f.host.app(), HotkeyAction::Pause, HotkeyKeyState::Pressed,
                         at_ms * 1'000'000);
    };
    press(10'000);  // fires
    press(11'500);  // 1.5 s later: a repeat
    // It is 3.4 s after the press that fired, so counting from that one would fire again here.
    // Each repeat moves the reference time forward, which keeps a long hold silent.
    press(13'400);  // 1.9 s after the latest repeat: still held
    EXPECT_EQ(f.hotkey_events(), 1u);
    // 15'400 - 13'400 is exactly 2'000 ms, so the limit itself already counts as a new press. This
    // also lets a key work again when its release was lost.
    press(15'400);  // 2 whole seconds after the latest press
    EXPECT_EQ(f.hotkey_events(), 2u);
    // With unsigned times a plain subtraction would wrap to a huge gap and fire; taken as 0 it is
    // one more repeat.
    press(15'000);  // the clock went back: the difference counts as 0
    EXPECT_EQ(f.hotkey_events(), 2u);
    EXPECT_EQ(f.host.host().events().back(), (EmittedEvent{"hotkey", R"({"action":"pause"})"}));
}

TEST(SessionHotkeys, StopReleasesEveryShortcut) {
    HotkeyFixture f;
    f.set_live(true);
    claim_session_hotkeys(f.host.app());
    // A pause keeps the session, so the shortcuts have to stay grabbed, or the pause key could not
    // resume it.
    publish_capture_state(f.host.app(), CaptureState::Paused, CaptureFailure::AudioDevice);
    EXPECT_EQ(f.shortcuts->grabbed(), 4u);
    publish_capture_state(f.host.app(), CaptureState::Stopped, CaptureFailure::AudioDevice);
    // The release runs on a thread of its own after the publish has returned, so the test polls
    // for up to 200 × 5 ms, about one second, and leaves early once the grabs are gone.
    for (int i = 0; i < 200 && f.shortcuts->grabbed() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(f.shortcuts->grabbed(), 0u);
    for (const char* label :
         {"push-to-suggest", "pause/resume", "hide/show window", "HUD/full window"}) {
        EXPECT_NE(f.host.log().out().find(fmt::format("[hotkey] {} released\n", label)),
                  std::string::npos)
            << label;
    }
    // The fake refuses a press for a combination nobody holds, which shows that the grab itself is
    // gone and not just its record.
    EXPECT_FALSE(f.shortcuts->deliver(kCtrlAltG, HotkeyKeyState::Pressed));
}

// The release thread started by the end of the session is still unregistering while the
// application's owner lets go of it: the application ends on the owner's thread, and the
// release still runs on the service the thread holds.
TEST(SessionHotkeys, TheReleaseThreadHoldsTheServiceAndNotTheApplication) {
    log::Capture log;
    // Shared between the test and the application, because the value is read after the application
    // has been destroyed.
    const auto ended_on = std::make_shared<std::atomic<std::thread::id>>();
    auto app = std::make_shared<test::EndingThreadApp>(ended_on);
    const auto state = std::make_shared<AppState>("support");
    const auto shortcuts = std::make_shared<HeldShortcuts>();
    app->states().manage(state);
    app->states().manage<GlobalShortcutService>(shortcuts);
    // The services have to be managed before this call's wiring is used by the publish below. The
    // registration is then written straight into the push slot, without a claim, so that the stop
    // has exactly one shortcut to release.
    manage_desktop_integration(app);
    (*state->hotkey_registrations.lock())[static_cast<std::size_t>(HotkeyAction::Push)] =
        HotkeyRegistration{kCtrlAltG.modifiers, kCtrlAltG.keysym};
    publish_capture_state(app, CaptureState::Stopped, CaptureFailure::AudioDevice);
    // Drops the owner's reference while the unregistering is still held up. If the release thread
    // also owned the application, the destructor would run later on that thread, and the next
    // check would see its id.
    app.reset();
    EXPECT_EQ(ended_on->load(), std::this_thread::get_id());
    shortcuts->let_go.set_value();
    // Once the application is gone, the references left are the test's and the release thread's. A
    // count of 1 therefore means the thread has finished with the service, and its log line can be
    // looked for.
    for (int i = 0; i < 1000 && shortcuts.use_count() > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(shortcuts.use_count(), 1);
    EXPECT_NE(log.out().find("[hotkey] push-to-suggest released\n"), std::string::npos)
        << log.out();
}

TEST(SessionHotkeys, SaveRefusals) {
    HotkeyFixture f;
    // No settings path is stored yet, so even a usable binding is refused.
    const auto no_folder =
        f.host.call("save_hotkey_preferences", R"({"preferences":{"push":"Alt+P"}})");
    EXPECT_EQ(no_folder.body, "there is no configuration directory to save into");

    test::TempDir dir;
    const auto path = settings_path_in(dir.path());
    // From here on there is a place to save to, so the refusals below come from the bindings
    // themselves.
    f.host.state<AudioSettingsState>().settings.lock()->settings_path = path;
    struct Case {
        std::string_view preferences;
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"push":"CmdOrCtrl+Alt+H"})",
         "'CmdOrCtrl+Alt+H' is already the pause/resume key — one combination cannot do two "
         "things"},
        {R"({"mode":"ctrl + alt + g"})",
         "'ctrl + alt + g' is already the push-to-suggest key — one combination cannot do two "
         "things"},
        {R"({"hide":"Ctrl+Alt"})",
         "'Ctrl+Alt' is not a usable key combination: it ends with the modifier 'Alt' instead of a "
         "key"},
        {R"({"pause":"Ctrl+\u0007"})", "pause/resume binding contains control characters"},
        {R"({"push":"Alt+AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})",
         "push-to-suggest binding is longer than 64 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferences);
        // The doubled braces are literal braces for the formatter. For the first case the argument
        // becomes {"preferences":{"push":"CmdOrCtrl+Alt+H"}}.
        const auto saved = f.host.call("save_hotkey_preferences",
                                       fmt::format(R"({{"preferences":{}}})", c.preferences));
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.body, c.error);
    }
    // A refused save leaves no trace: no file appears, and all four positions in memory still
    // stand for the defaults.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(f.host.state<AudioSettingsState>().settings.lock()->hotkey_bindings,
              (std::array<std::optional<std::string>, 4>{}));
}

TEST(SessionHotkeys, SaveDuringALiveSessionMovesTheShortcut) {
    HotkeyFixture f;
    test::TempDir dir;
    const auto path = settings_path_in(dir.path());
    f.host.state<AudioSettingsState>().settings.lock()->settings_path = path;
    f.set_live(true);
    claim_session_hotkeys(f.host.app());

    // The spaces around the binding are trimmed before it is stored, as the reply and the file
    // below show. The reply already says globalActive, so the new combination is claimed before
    // the command returns.
    const auto saved =
        f.host.call("save_hotkey_preferences", R"({"preferences":{"push":"  Alt+Shift+P  "}})");
    ASSERT_TRUE(saved.ok) << saved.body;
    EXPECT_NE(
        saved.body.find(
            R"({"action":"push","binding":"Alt+Shift+P","defaultBinding":"CmdOrCtrl+Alt+G","globalActive":true,"issue":null})"),
        std::string::npos)
        << saved.body;
    EXPECT_EQ(load_settings(path).records.hotkeys.push, "Alt+Shift+P");
    // The old combination must be given up when the new one is claimed, or both would trigger
    // push.
    EXPECT_FALSE(f.shortcuts->deliver(kCtrlAltG, HotkeyKeyState::Pressed));
    EXPECT_TRUE(f.shortcuts->deliver({tray::kModifierAlt | tray::kModifierShift, 0x70},
                                     HotkeyKeyState::Pressed));
    // One event in total: the refused press of the old combination produced none.
    EXPECT_EQ(f.hotkey_events(), 1u);
    // A save that changes push leaves the pause shortcut grabbed and working.
    EXPECT_TRUE(f.shortcuts->deliver(kCtrlAltH, HotkeyKeyState::Pressed));
    EXPECT_EQ(f.host.host().events().back(), (EmittedEvent{"hotkey", R"({"action":"pause"})"}));
}

// The window system delivers presses on its own thread while the session's start claims the
// shortcuts and a save moves one, each on its own thread, and the stop arrives at any moment of
// those claims. However they interleave, nothing may stay grabbed once the session has ended.
TEST(SessionHotkeys, AStopDuringTheClaimsLeavesNothingGrabbed) {
    HotkeyFixture f;
    test::TempDir dir;
    f.host.state<AudioSettingsState>().settings.lock()->settings_path =
        settings_path_in(dir.path());
    constexpr tray::HotkeyShortcut kAltShiftP{tray::kModifierAlt | tray::kModifierShift, 0x70};
    std::atomic<bool> done{false};
    // Sends presses and releases without a break and ignores the results, since at any moment a
    // combination may be grabbed, moved or free.
    std::thread keys([&] {
        while (!done.load()) {
            for (const auto& shortcut : {kCtrlAltG, kCtrlAltH, kAltShiftP}) {
                f.shortcuts->deliver(shortcut, HotkeyKeyState::Pressed);
                f.shortcuts->deliver(shortcut, HotkeyKeyState::Released);
            }
        }
    });
    for (int round = 0; round < 300; ++round) {
        f.set_live(true);
        publish_capture_state(f.host.app(), CaptureState::Running, CaptureFailure::AudioDevice);
        std::thread start([&] { claim_session_hotkeys(f.host.app()); });
        std::thread save([&] {
            // The target alternates so that each round has a real move to make: even rounds go to
            // Alt+Shift+P, odd rounds back to the default. Saving the same binding each time would
            // stop testing the move after the first round.
            f.host.call("save_hotkey_preferences",
                        round % 2 == 0 ? R"({"preferences":{"push":"Alt+Shift+P"}})"
                                       : R"({"preferences":{"push":"CmdOrCtrl+Alt+G"}})");
        });
        // Shifts the stop through the claims in steps of 25 µs, from 0 to 975 µs, and starts over
        // every 40 rounds; round 41 waits 25 µs.
        std::this_thread::sleep_for(std::chrono::microseconds(round % 40 * 25));
        // The flag falls before the stop is published, so a claim still running when the release
        // starts can see that the session is over.
        f.set_live(false);
        publish_capture_state(f.host.app(), CaptureState::Stopped, CaptureFailure::AudioDevice);
        // Both threads must be done before anything is counted, or a late claim could still add a
        // grab after the check.
        start.join();
        save.join();
        for (int i = 0; i < 200 && f.shortcuts->grabbed() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The grabs in the service and the slots in the state are two records of the same thing,
        // and both must be empty. The lock ends with the round, before the next claims need the
        // slots.
        const auto slots = f.state().hotkey_registrations.lock();
        const bool held = std::any_of(slots->begin(), slots->end(),
                                      [](const auto& slot) { return slot.has_value(); });
        if (f.shortcuts->grabbed() != 0 || held) {
            ADD_FAILURE() << "round " << round << ": " << f.shortcuts->grabbed()
                          << " grab(s) left, a slot " << (held ? "still" : "not") << " filled\n"
                          << f.host.log().out();
            // Leaves the loop instead of returning from the test: the key thread still has to be
            // stopped and joined below, because destroying a joinable std::thread terminates the
            // process.
            break;
        }
    }
    // Has to come before the join, since the key thread runs until it sees this flag.
    done.store(true);
    keys.join();
}

}  // namespace
}  // namespace tsl::app
