// A listening session in the real desktop window whose capture devices the sound server takes
// away, inside the test environment: the microphone's source unloaded (the page shows the audio
// problem, which a pause and a resume keep while the source is missing; once it is back, a pause
// and a resume with the keyboard bring the user's speech and the listening state back), the sound
// server killed (no audio), and devices of one name, where the session opens the ones the server
// has as its defaults. The server is killed in the last case of this program. Screenshots go to the
// artifacts folder.
#include "e2e/session_road.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUserHeard = "[app] User transcript: how do i reset my password";

std::string pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult done = run_process(argv);
    EXPECT_EQ(done.exit_code, 0) << "pactl " << args.front() << ": " << done.err;
    return done.out;
}

std::vector<std::vector<std::string>> short_list(const std::string& what) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(pactl({"list", "short", what}));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> columns;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            columns.push_back(cell);
        }
        rows.push_back(std::move(columns));
    }
    return rows;
}

// The index of the loaded module whose arguments hold `argument`, or "" when none does.
std::string module_with(const std::string& argument) {
    for (const auto& row : short_list("modules")) {
        if (row.size() > 2 && row[2].find(argument) != std::string::npos) {
            return row[0];
        }
    }
    return "";
}

// The sources that programs (not the server's own modules) record from, by name.
std::vector<std::string> sources_recorded_by_programs() {
    std::map<std::string, std::string> names;
    for (const auto& row : short_list("sources")) {
        if (row.size() > 1) {
            names[row[0]] = row[1];
        }
    }
    std::vector<std::string> recorded;
    for (const auto& row : short_list("source-outputs")) {
        // index, source, client, ...; a module's own stream has no client.
        if (row.size() > 2 && row[2] != "-") {
            recorded.push_back(names[row[1]]);
        }
    }
    std::sort(recorded.begin(), recorded.end());
    return recorded;
}

// The test environment's microphone, loaded again when it is missing; also when a case that
// removed it fails before it brings it back, so that the cases after it find it.
void bring_microphone_back() {
    if (module_with("source_name=tsl_microphone").empty()) {
        pactl({"load-module", "module-remap-source", "source_name=tsl_microphone",
               "master=tsl_headset.monitor", "source_properties=device.description=Microphone"});
        pactl({"set-default-source", "tsl_microphone"});
    }
}

struct MicrophoneBackAtTheEnd {
    ~MicrophoneBackAtTheEnd() { bring_microphone_back(); }
};

std::string window_title(const std::string& window) {
    const ProcessResult name = run_process({"xdotool", "getwindowname", window});
    return name.out.substr(0, name.out.find('\n'));
}

// Plays the question into the headset, whose monitor is the microphone, until the user's line
// has been transcribed `count` times in all.
bool user_heard(RunningProcess& app, const TempDir& dir, std::size_t count) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (run_process({"paplay", "-d", "tsl_headset", dir / "question.wav"}).exit_code != 0) {
            return false;
        }
        if (wait_for_occurrences(app, kUserHeard, count, 15s)) {
            return true;
        }
    }
    return false;
}

struct Session {
    TempDir dir;
    std::optional<RunningProcess> app;
    std::optional<std::string> window;
};

// Starts the program and a listening session in its window; `consent_shot` names a screenshot of
// the consent dialog with its device lists.
void start_listening(Session& session, const char* consent_shot = nullptr) {
    std::string why;
    ASSERT_TRUE(prepare_road(session.dir, why)) << why;
    session.app.emplace(std::vector<std::string>{app_executable()}, road_options(session.dir));
    RunningProcess& app = *session.app;
    session.window = wait_for_app_window(app, why);
    ASSERT_TRUE(session.window.has_value()) << why;
    if (consent_shot != nullptr) {
        ASSERT_TRUE(app.wait_for_out("[webview] audio devices listed: ", 20s)) << logs_of(app);
        std::this_thread::sleep_for(1s);  // the dialog paints the lists
        screenshot(consent_shot);
    }
    ASSERT_TRUE(press_start_listening(app, *session.window)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] capture state: listening (event)", 30s))
        << logs_of(app);
    // The null sink's monitor may deliver nothing for a moment after a reader attaches.
    std::this_thread::sleep_for(2s);
}

void stop_listening(Session& session) {
    RunningProcess& app = *session.app;
    ASSERT_TRUE(click_stop(*session.window));
    ASSERT_TRUE(app.wait_for_out("[app] session ended — a new session needs consent again", 15s))
        << logs_of(app);
    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

// Presses the pause shortcut in the window and waits until the page has asked for `action`
// ("pause" or "resume") the `count`th time in this run, and, after a pause, until the capture
// loop has stopped the streams (a resume pressed before that would not rebuild them).
bool press_pause_shortcut(RunningProcess& app, const std::string& window, const std::string& action,
                          std::size_t count) {
    if (!press_keys(window, {"ctrl+alt+h"})) {
        return false;
    }
    if (!wait_for_occurrences(app, "[webview] capture " + action + " requested from ", count,
                              10s)) {
        return false;
    }
    return action != "pause" ||
           wait_for_occurrences(app, "[app] paused — capture stopped", count, 10s);
}

constexpr const char* kPageDegraded = "[webview] capture state: device-degraded (event)";
constexpr const char* kPageListening = "[webview] capture state: listening (event)";

TEST(DesktopCaptureLoss, AMicrophoneRemovedIsAnAudioProblemUntilAPauseAndResumeBringItBack) {
    Session session;
    ASSERT_NO_FATAL_FAILURE(start_listening(session));
    RunningProcess& app = *session.app;
    const std::string& window = *session.window;
    ASSERT_TRUE(
        app.wait_for_out("[hotkey] pause/resume is on CmdOrCtrl+Alt+H for this session", 10s))
        << logs_of(app);
    ASSERT_TRUE(user_heard(app, session.dir, 1)) << logs_of(app);

    const std::string module = module_with("source_name=tsl_microphone");
    ASSERT_FALSE(module.empty());
    const MicrophoneBackAtTheEnd guard;
    pactl({"unload-module", module});
    EXPECT_TRUE(app.wait_for_out(kPageDegraded, 2s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out(kPageDegraded, 10s)) << logs_of(app);
    EXPECT_NE(app.out().find("[app] capture state: DeviceDegraded(AudioDevice)"),
              std::string::npos);
    EXPECT_EQ(window_title(window), "Tessaline — Audio problem");
    std::this_thread::sleep_for(500ms);
    screenshot("desktop_capture_loss_microphone_removed");

    // Paused and resumed while the source is still missing: the problem stays (the resume and
    // its failed rebuild each say so again).
    ASSERT_TRUE(press_pause_shortcut(app, window, "pause", 1)) << logs_of(app);
    ASSERT_TRUE(press_pause_shortcut(app, window, "resume", 1)) << logs_of(app);
    ASSERT_TRUE(
        app.wait_for_err("[app] resume failed: capture could not be restarted for: mic", 10s))
        << logs_of(app);
    EXPECT_TRUE(wait_for_occurrences(app, kPageDegraded, 3, 5s)) << logs_of(app);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(count_occurrences(app.out(), kPageListening), 1u) << logs_of(app);
    EXPECT_EQ(window_title(window), "Tessaline — Audio problem");
    screenshot("desktop_capture_loss_microphone_still_missing");

    // The source comes back; the next pause and resume rebuild its stream and the session is
    // listening again.
    bring_microphone_back();
    ASSERT_TRUE(press_pause_shortcut(app, window, "pause", 2)) << logs_of(app);
    ASSERT_TRUE(press_pause_shortcut(app, window, "resume", 2)) << logs_of(app);
    EXPECT_TRUE(wait_for_occurrences(app, kPageListening, 2, 5s)) << logs_of(app);
    EXPECT_NE(app.out().find("[capture] mic stream rebuilt after a failed resume"),
              std::string::npos)
        << logs_of(app);
    EXPECT_TRUE(eventually(2s, [&] { return window_title(window) == "Tessaline — Listening"; }))
        << window_title(window);
    std::this_thread::sleep_for(500ms);
    screenshot("desktop_capture_loss_microphone_back");
    EXPECT_TRUE(user_heard(app, session.dir, 2)) << logs_of(app);
    stop_listening(session);
}

TEST(DesktopCaptureLoss, DevicesOfOneNameOpenTheServersDefaults) {
    std::vector<std::string> modules;
    for (const char* twin : {"a", "b"}) {
        const std::string sink = std::string("tsl_twin_") + twin;
        modules.push_back(pactl({"load-module", "module-null-sink", "sink_name=" + sink,
                                 "sink_properties=device.description=Twin"}));
        modules.push_back(pactl(
            {"load-module", "module-remap-source", "source_name=tsl_twin_mic_" + std::string(twin),
             "master=" + sink + ".monitor", "source_properties=device.description=TwinMic"}));
    }
    // The defaults are the second of each name, which a choice by name would never reach.
    pactl({"set-default-sink", "tsl_twin_b"});
    pactl({"set-default-source", "tsl_twin_mic_b"});

    Session session;
    ASSERT_NO_FATAL_FAILURE(start_listening(session, "desktop_capture_loss_twins_consent"));
    RunningProcess& app = *session.app;
    EXPECT_EQ(sources_recorded_by_programs(),
              (std::vector<std::string>{"tsl_twin_b.monitor", "tsl_twin_mic_b"}));
    EXPECT_NE(app.out().find("Twin (output), Twin (output, default)"), std::string::npos)
        << logs_of(app);
    EXPECT_NE(app.out().find("TwinMic (input), TwinMic (input, default)"), std::string::npos)
        << logs_of(app);
    stop_listening(session);

    pactl({"set-default-sink", "tsl_speakers"});
    pactl({"set-default-source", "tsl_microphone"});
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        pactl({"unload-module", it->substr(0, it->find('\n'))});
    }
}

// Last in this program: the sound server does not come back.
TEST(DesktopCaptureLoss, AKilledSoundServerIsNoAudio) {
    Session session;
    ASSERT_NO_FATAL_FAILURE(start_listening(session));
    RunningProcess& app = *session.app;
    ASSERT_EQ(run_process({"pulseaudio", "--kill"}).exit_code, 0);
    EXPECT_TRUE(app.wait_for_out("[webview] capture state: device-lost (event)", 2s))
        << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] capture state: device-lost (event)", 10s))
        << logs_of(app);
    EXPECT_NE(app.out().find("[app] capture state: DeviceLost(AudioDevice)"), std::string::npos);
    EXPECT_EQ(window_title(*session.window), "Tessaline — No audio");
    std::this_thread::sleep_for(500ms);
    screenshot("desktop_capture_loss_server_killed");
    stop_listening(session);
}

}  // namespace
}  // namespace tsl::test
