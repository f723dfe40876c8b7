// The window by keyboard alone, in the real desktop window inside the test environment: the
// start-consent dialog's Tab cycle both ways (WebKitGTK reports Shift+Tab with the key
// "Unidentified"), each settings section opened from the dialog with its own trap held both ways,
// then a shortcut changed, a provider chosen with its key typed and saved, a knowledge folder
// added by typing its path into the folder dialog's first view, headset mode switched twice, and
// a session started whose controls Tab and Shift+Tab reach round the page with no stop outside
// it. Every step waits a few seconds at most for the element the page logs as focused: a key that
// moved the focus out of the page logs nothing. Screenshots of the sheet over the dialog, the
// provider section with the key field focused, the folder dialog as it opens and the running
// session with the focus on Pause go to the artifacts folder.
#include "e2e/kb_road.h"
#include "e2e/session_road.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "sk-ant-keyboard-5d2e";

// The dialog's controls, then the header's settings buttons, from the microphone list on.
const std::vector<std::string> kConsentCycle{
    "audio-output-device", "headset-mode", "microphone-check", "consent-start",     "provider-chip",
    "stt-model-chip",      "hotkey-chip",  "kb-open",          "audio-input-device"};

struct Section {
    const char* opener;
    const char* heading;
};

// The controls of a running session from Pause on, in Tab order, round to Pause again.
const std::vector<std::string> kSessionCycle{
    "capture-stop", "window-mode-toggle", "provider-chip", "stt-model-chip", "hotkey-chip",
    "kb-open",      "capture-toggle"};

// The HUD's controls in Tab order, from its toggle round to the toggle again.
const std::vector<std::string> kHudCycle{"capture-toggle", "capture-stop", "window-mode-toggle"};

// Each header button, in the order Shift+Tab reaches them from the microphone list, and the
// heading the sheet focuses on opening.
constexpr Section kSections[] = {{"kb-open", "kb-settings-sources-title"},
                                 {"hotkey-chip", "hotkey-settings-title"},
                                 {"stt-model-chip", "stt-settings-title"},
                                 {"provider-chip", "provider-settings-title"}};

TEST(DesktopKeyboard, EveryTrapHoldsBothWaysAndTheSettingsAreReachableBeforeTheFirstSession) {
    TempDir dir;
    std::string why;
    ASSERT_TRUE(prepare_road(dir, why)) << why;
    const std::filesystem::path config = dir / "config";
    const std::filesystem::path notes = dir / "Support notes";
    std::filesystem::create_directories(notes);
    std::ofstream(notes / "reset.md") << "# Password reset\n\nOpen Settings, then Security.\n";
    ProcessOptions options = road_options(dir);
    options.env["XDG_CONFIG_HOME"] = config.string();
    RunningProcess app({app_executable()}, options);
    const auto window = wait_for_app_window(app, why);
    ASSERT_TRUE(window.has_value()) << why;
    ASSERT_TRUE(app.wait_for_out("[webview] focus: audio-input-device\n", 20s)) << logs_of(app);
    std::this_thread::sleep_for(1s);  // the dialog's lists are filled
    // Presses the key and waits for the page to log that the element took the focus.
    const auto focus_to = [&](const std::string& key, const std::string& id) {
        const auto failed = press_to_focus(app, *window, key, id);
        return failed ? ::testing::AssertionFailure() << *failed << "\n"
                                                      << logs_of(app)
                      : ::testing::AssertionSuccess();
    };

    // The consent dialog's cycle, forwards and backwards.
    for (const std::string& id : kConsentCycle) {
        ASSERT_TRUE(focus_to("Tab", id));
    }
    for (auto it = kConsentCycle.rbegin() + 1; it != kConsentCycle.rend(); ++it) {
        ASSERT_TRUE(focus_to("shift+Tab", *it));
    }
    ASSERT_TRUE(focus_to("shift+Tab", "audio-input-device"));

    // Each section opens from the dialog; its trap holds both ways and Escape hands the focus back.
    for (const Section& section : kSections) {
        for (const Section& before : kSections) {
            ASSERT_TRUE(focus_to("shift+Tab", before.opener));
            if (before.opener == section.opener) {
                break;
            }
        }
        ASSERT_TRUE(focus_to("Return", section.heading));
        std::this_thread::sleep_for(1500ms);  // the section's first read may move the focus in
        ASSERT_TRUE(focus_to("shift+Tab", "kb-settings-close"));
        if (std::string(section.opener) == "kb-open") {
            screenshot("desktop_keyboard_sheet_over_consent");
        }
        // Tab wraps to the first stop; where Close is the only one, the focus stays on it.
        ASSERT_TRUE(press_keys(*window, {"Tab"}));
        std::this_thread::sleep_for(300ms);
        if (last_focus(app) != "kb-settings-close") {
            ASSERT_TRUE(focus_to("shift+Tab", "kb-settings-close"));
        }
        ASSERT_TRUE(focus_to("Escape", section.opener));
        // From the header button Tab goes on round the dialog's cycle to the microphone list.
        auto next = std::find(kConsentCycle.begin(), kConsentCycle.end(), section.opener);
        ASSERT_NE(next, kConsentCycle.end());
        for (++next; next != kConsentCycle.end(); ++next) {
            ASSERT_TRUE(focus_to("Tab", *next));
        }
    }

    // A shortcut: its box captures the chord, Shift+Tab leaves it, Save key stores it.
    ASSERT_TRUE(focus_to("shift+Tab", "kb-open"));
    ASSERT_TRUE(focus_to("shift+Tab", "hotkey-chip"));
    ASSERT_TRUE(focus_to("Return", "hotkey-settings-title"));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(focus_to("Tab", "hotkey-push-input"));
    ASSERT_TRUE(press_keys(*window, {"ctrl+alt+p"}));
    ASSERT_TRUE(focus_to("shift+Tab", "kb-settings-close"));
    ASSERT_TRUE(focus_to("Tab", "hotkey-push-input"));
    ASSERT_TRUE(focus_to("Tab", "hotkey-push-apply"));
    // Save key is disabled while the save runs; the focus goes back to the row's box.
    ASSERT_TRUE(focus_to("Return", "hotkey-push-input"));
    ASSERT_TRUE(eventually(10s, [&] { return file_below_holds(config, "CmdOrCtrl+Alt+P"); }))
        << logs_of(app);
    ASSERT_TRUE(focus_to("Escape", "hotkey-chip"));

    // A provider and its key: Down chooses Anthropic, Tab passes its model list to the key field.
    ASSERT_TRUE(focus_to("shift+Tab", "stt-model-chip"));
    ASSERT_TRUE(focus_to("shift+Tab", "provider-chip"));
    ASSERT_TRUE(focus_to("Return", "provider-settings-title"));
    ASSERT_TRUE(app.wait_for_out("[webview] focus: radio suggestion-provider=mock\n", 10s))
        << logs_of(app);
    ASSERT_TRUE(focus_to("Down", "radio suggestion-provider=anthropic"));
    std::this_thread::sleep_for(500ms);  // the cards are drawn again for the new choice
    ASSERT_TRUE(focus_to("Tab", "provider-model"));
    ASSERT_TRUE(focus_to("Tab", "provider-credential"));
    ASSERT_EQ(run_process({"xdotool", "type", "--delay", "40", kKey}).exit_code, 0);
    std::this_thread::sleep_for(300ms);
    screenshot("desktop_keyboard_provider_key_field");
    ASSERT_TRUE(focus_to("Tab", "provider-credential-save"));
    // The save hands the focus back to the chosen provider.
    ASSERT_TRUE(focus_to("Return", "radio suggestion-provider=anthropic"));
    const auto secrets = config / "app.tessaline.desktop" / "provider-secrets.json";
    ASSERT_TRUE(eventually(10s, [&] { return std::filesystem::exists(secrets); })) << logs_of(app);
    ASSERT_TRUE(focus_to("Escape", "provider-chip"));

    // A knowledge folder: Add folder is the section's first stop; the folder dialog takes a path.
    for (const char* id : {"stt-model-chip", "hotkey-chip", "kb-open"}) {
        ASSERT_TRUE(focus_to("Tab", id));
    }
    ASSERT_TRUE(focus_to("Return", "kb-settings-sources-title"));
    ASSERT_TRUE(focus_to("Tab", "kb-settings-add"));
    ASSERT_TRUE(press_keys(*window, {"Return"}));
    // The dialog opens in a folder, where the typed path is taken, not on its recent files.
    ASSERT_EQ(
        run_process({"xdotool", "search", "--sync", "--name", "^Choose a knowledge-base folder$"},
                    {{}, {}, 15s})
            .exit_code,
        0)
        << logs_of(app);
    std::this_thread::sleep_for(700ms);
    screenshot("desktop_keyboard_folder_dialog");
    ASSERT_TRUE(type_folder_in_dialog(notes, 15s)) << logs_of(app);
    ASSERT_TRUE(confirm_folder_in_dialog());
    ASSERT_TRUE(app.wait_for_out("[webview] knowledge rebuilt: Support notes (1 docs", 20s))
        << logs_of(app);
    std::this_thread::sleep_for(500ms);  // the sheet repaints the new row
    screenshot("desktop_keyboard_folder_added");

    // Headset mode by Space, twice: the toggle, disabled while its save runs, has the focus back.
    ASSERT_TRUE(focus_to("Escape", "kb-open"));
    for (const char* id : {"audio-input-device", "audio-output-device", "headset-mode"}) {
        ASSERT_TRUE(focus_to("Tab", id));
    }
    constexpr const char* kSaved = "[webview] audio preferences saved\n";
    const std::size_t saved_before = count_occurrences(app.out(), kSaved);
    for (std::size_t toggles = 1; toggles <= 2; ++toggles) {
        ASSERT_TRUE(press_keys(*window, {"space"}));
        ASSERT_TRUE(wait_for_occurrences(app, kSaved, saved_before + toggles, kPageStepLimit))
            << "headset toggle " << toggles << " was not saved\n"
            << logs_of(app);
    }
    ASSERT_TRUE(focus_to("Tab", "microphone-check"));

    // A session started by keyboard: Pause takes the focus, and Tab and Shift+Tab go round the
    // session's controls and the header's buttons without leaving the page.
    const std::size_t before_start = app.out().size();
    ASSERT_TRUE(focus_to("Tab", "consent-start"));
    ASSERT_TRUE(press_keys(*window, {"Return"}));
    ASSERT_TRUE(wait_for_focus(app, "capture-toggle", before_start)) << logs_of(app);
    std::this_thread::sleep_for(500ms);  // the header paints the running session
    screenshot("desktop_keyboard_session_pause_focused");
    for (const std::string& id : kSessionCycle) {
        ASSERT_TRUE(focus_to("Tab", id));
    }
    for (auto it = kSessionCycle.rbegin() + 1; it != kSessionCycle.rend(); ++it) {
        ASSERT_TRUE(focus_to("shift+Tab", *it));
    }
    ASSERT_TRUE(focus_to("shift+Tab", "capture-toggle"));

    // Pause and Go by Enter and by Space, three times each, the focus staying on the button.
    constexpr const char* kPaused = "[webview] capture pause requested from button\n";
    constexpr const char* kResumed = "[webview] capture resume requested from button\n";
    for (const char* key : {"Return", "space"}) {
        for (int round = 1; round <= 3; ++round) {
            for (const char* line : {kPaused, kResumed}) {
                const std::size_t before = count_occurrences(app.out(), line);
                ASSERT_TRUE(press_keys(*window, {key}));
                ASSERT_TRUE(wait_for_occurrences(app, line, before + 1, 5s))
                    << key << " in round " << round << " did not reach Pause/Go\n"
                    << logs_of(app);
            }
        }
    }
    ASSERT_EQ(last_focus(app), "capture-toggle");

    // The HUD by Space on its toggle: the keyboard goes round the HUD's controls both ways.
    ASSERT_TRUE(focus_to("Tab", "capture-stop"));
    ASSERT_TRUE(focus_to("Tab", "window-mode-toggle"));
    constexpr const char* kHud = "[window] mode: hud\n";
    constexpr const char* kFull = "[window] mode: full\n";
    ASSERT_TRUE(press_keys(*window, {"space"}));
    ASSERT_TRUE(wait_for_occurrences(app, kHud, 1, 5s)) << logs_of(app);
    std::this_thread::sleep_for(700ms);  // the window manager settles
    // Types `key` into the window that has the input focus, without activating ours first (as a
    // user types after a mode change), and waits for the page to log `id` focused.
    const auto typed_to = [&](const std::string& key,
                              const std::string& id) -> ::testing::AssertionResult {
        const std::string line = "[webview] focus: " + id + "\n";
        const std::size_t before = count_occurrences(app.out(), line);
        if (run_process({"xdotool", "key", "--delay", "60", key}).exit_code != 0) {
            return ::testing::AssertionFailure() << key << " could not be typed";
        }
        if (!wait_for_occurrences(app, line, before + 1, 5s)) {
            return ::testing::AssertionFailure()
                   << key << " moved the focus to \"" << last_focus(app) << "\", not to \"" << id
                   << "\"\n"
                   << logs_of(app);
        }
        return ::testing::AssertionSuccess();
    };
    // From `from`, a control of `cycle`, Tab once round the cycle back to it, then Shift+Tab
    // once round the other way.
    const auto go_round = [&](const std::vector<std::string>& cycle,
                              const std::string& from) -> ::testing::AssertionResult {
        const auto start = std::find(cycle.begin(), cycle.end(), from);
        if (start == cycle.end()) {
            return ::testing::AssertionFailure() << from << " is not in the cycle";
        }
        const std::size_t size = cycle.size();
        const auto at = static_cast<std::size_t>(start - cycle.begin());
        for (std::size_t step = 1; step <= size; ++step) {
            if (auto moved = typed_to("Tab", cycle[(at + step) % size]); !moved) {
                return moved;
            }
        }
        for (std::size_t step = 1; step <= size; ++step) {
            if (auto moved = typed_to("shift+Tab", cycle[(at + size - step) % size]); !moved) {
                return moved;
            }
        }
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(go_round(kHudCycle, "window-mode-toggle"));
    screenshot("desktop_keyboard_hud_focus_ring");
    // Back to the full window by the mode shortcut; the focus is still on the HUD's last stop,
    // which the full window shows too.
    ASSERT_EQ(run_process({"xdotool", "key", "ctrl+alt+o"}).exit_code, 0);
    ASSERT_TRUE(wait_for_occurrences(app, kFull, 1, 5s)) << logs_of(app);
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(go_round(kSessionCycle, "window-mode-toggle"));
    screenshot("desktop_keyboard_full_after_hud");
    // Hidden and shown by its shortcut: the keyboard still goes round.
    ASSERT_EQ(run_process({"xdotool", "key", "ctrl+alt+s"}).exit_code, 0);
    ASSERT_TRUE(app.wait_for_out("[window] hidden — the tray carries the capture state", 5s))
        << logs_of(app);
    ASSERT_EQ(run_process({"xdotool", "key", "ctrl+alt+s"}).exit_code, 0);
    ASSERT_TRUE(app.wait_for_out("[window] shown\n", 5s)) << logs_of(app);
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(go_round(kSessionCycle, "window-mode-toggle"));

    ASSERT_TRUE(focus_to("shift+Tab", "capture-stop"));
    ASSERT_TRUE(press_keys(*window, {"Return"}));
    ASSERT_TRUE(app.wait_for_out("[app] session ended — a new session needs consent again", 15s))
        << logs_of(app);

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ((stopped.out + stopped.err).find(kKey), std::string::npos) << "the key was printed";
}

}  // namespace
}  // namespace tsl::test
