#include "e2e/session_road.h"

#include "support/tiny_whisper_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#ifndef TSL_ARTIFACTS_DIR
#error "TSL_ARTIFACTS_DIR must name the artifacts folder"
#endif

namespace tsl::test {

using namespace std::chrono_literals;

namespace {

// The centres of the Stop button and the window-mode toggle, from the window's right edge and
// top, in the full window's header (Pause, Stop, then the toggle) and in the HUD's one line.
constexpr int kStopFromRightPx = 155;
// Pause and Go (a narrower label) both cover this point left of Stop.
constexpr int kPauseFromRightPx = 248;
// The provider button's left part, after the pill and the title (its text grows to the right).
constexpr int kProviderChipFromLeftPx = 420;
constexpr int kHeaderMiddlePx = 24;
constexpr int kToggleFromRightPx = 63;
constexpr int kHudToggleFromRightPx = 59;
constexpr int kHudLineMiddlePx = 24;
/// A window at most this wide is the HUD.
constexpr int kHudMaxWidthPx = 800;

std::optional<int> window_width(const std::string& window) {
    const ProcessResult geometry = run_process({"xdotool", "getwindowgeometry", "--shell", window});
    if (geometry.exit_code != 0) {
        return std::nullopt;
    }
    std::istringstream lines(geometry.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("WIDTH=", 0) == 0) {
            return std::stoi(line.substr(6));
        }
    }
    return std::nullopt;
}

bool focus(const std::string& window) {
    return run_process({"xdotool", "windowactivate", "--sync", window}).exit_code == 0 &&
           run_process({"xdotool", "windowfocus", "--sync", window}).exit_code == 0;
}

}  // namespace

bool prepare_road(const TempDir& dir, std::string& why) {
    const auto written =
        write_tiny_whisper_model(dir / "tiny.bin", tiny_model_saying(kRoadQuestion));
    if (!written) {
        why = fmt::format("{:#}", written.error());
        return false;
    }
    const ProcessResult spoken =
        run_process({"espeak-ng", "-w", dir / "question.wav", "how do I reset my password"});
    if (spoken.exit_code != 0) {
        why = fmt::format("espeak-ng failed: {}", spoken.err);
        return false;
    }
    return true;
}

ProcessOptions road_options(const TempDir& dir) {
    const std::filesystem::path root(dir.path());
    ProcessOptions options;
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"TESSALINE_STT_CANDIDATE", "whisper"},
             {"TESSALINE_STT_MODEL_PATH", (root / "tiny.bin").string()},
             {"TESSALINE_STT_THREADS", "1"},
             {"TESSALINE_STT_LANGUAGE", "en"},
             {"XDG_DATA_HOME", (root / "data").string()},
             {"XDG_CACHE_HOME", (root / "cache").string()}}) {
        options.env.emplace(name, value);
    }
    return options;
}

ProcessOptions default_route_options(const TempDir& dir) {
    ProcessOptions options;
    for (const char* name : {"TESSALINE_STT_CANDIDATE", "TESSALINE_STT_RUNTIME_PATH",
                             "TESSALINE_STT_MODEL_PATH", "TESSALINE_STT_LANGUAGE"}) {
        options.env[name] = std::nullopt;
    }
    options.env["TESSALINE_STT_THREADS"] = std::string("1");
    options.env["XDG_CONFIG_HOME"] = fmt::format("{}/config", dir.path());
    options.env["XDG_DATA_HOME"] = fmt::format("{}/data", dir.path());
    options.env["XDG_CACHE_HOME"] = fmt::format("{}/cache", dir.path());
    return options;
}

std::optional<std::string> find_tessaline_window(std::chrono::milliseconds limit) {
    ProcessOptions options;
    options.timeout = limit;
    const ProcessResult found =
        run_process({"xdotool", "search", "--sync", "--name", "^Tessaline$"}, options);
    if (found.exit_code != 0 || found.out.empty()) {
        return std::nullopt;
    }
    return found.out.substr(0, found.out.find('\n'));
}

std::optional<std::string> wait_for_app_window(RunningProcess& app, std::string& why,
                                               std::chrono::milliseconds page_limit) {
    if (!app.wait_for_out(kPageStartedLine, page_limit)) {
        why = fmt::format("the page did not answer its start-up query\n{}", logs_of(app));
        return std::nullopt;
    }
    auto window = find_tessaline_window(10s);
    if (!window) {
        why = fmt::format("no window titled \"Tessaline\"\n{}", logs_of(app));
    }
    return window;
}

std::optional<RoadApp> start_on_road(const TempDir& dir, std::string& why, const RoadStart& start) {
    if (!prepare_road(dir, why)) {
        return std::nullopt;
    }
    RoadApp road{std::make_unique<RunningProcess>(std::vector<std::string>{app_executable()},
                                                  road_options(dir)),
                 ""};
    RunningProcess& app = *road.app;
    if (!start.line_before_window.empty() && !app.wait_for_out(start.line_before_window, 30s)) {
        why = fmt::format("no \"{}\" within 30 s\n{}", start.line_before_window, logs_of(app));
        return std::nullopt;
    }
    auto window = wait_for_app_window(app, why);
    if (!window) {
        return std::nullopt;
    }
    road.window = *window;
    if (start.first_dialog_painted) {
        if (!app.wait_for_out("[webview] broker target: ws://127.0.0.1:", 1s)) {
            why = "the page named no broker\n" + logs_of(app);
            return std::nullopt;
        }
        std::this_thread::sleep_for(1s);
    }
    return road;
}

bool go_live(RoadApp& road, std::string& why) {
    RunningProcess& app = *road.app;
    if (!press_start_listening(app, road.window)) {
        why = "\"Start listening\" could not be pressed\n" + logs_of(app);
        return false;
    }
    if (!app.wait_for_out("[app] capture state: Running", 30s)) {
        why = "the capture did not start running\n" + logs_of(app);
        return false;
    }
    if (!app.wait_for_out("[webview] status: live", 10s)) {
        why = "the page did not report the session live\n" + logs_of(app);
        return false;
    }
    return true;
}

std::optional<RoadApp> start_live_session(const TempDir& dir, std::string& why,
                                          const RoadStart& start) {
    auto road = start_on_road(dir, why, start);
    if (!road || !go_live(*road, why)) {
        return std::nullopt;
    }
    return road;
}

bool press_keys(const std::string& window, const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return focus(window) && run_process(argv).exit_code == 0;
}

void read_a_while(RunningProcess& app) {
    // A text no line holds: this only reads what the child wrote meanwhile.
    if (!app.wait_for_out("\x01\x02", 100ms)) {
        std::this_thread::sleep_for(20ms);
    }
}

namespace {

constexpr std::string_view kFocusLine = "[webview] focus: ";
constexpr const char* kSessionEndedLine =
    "[webview] session ended: buffer wiped, broker socket closed, consent needed again";
// More stops than any dialog or the settings sheet has: a control that many Tabs do not reach is
// not among the stops.
constexpr int kMostTabs = 24;

/// The controls named by the page's focus lines in standard output from `from` on, in order.
std::vector<std::string> focus_reports(const RunningProcess& app, std::size_t from) {
    std::vector<std::string> names;
    const std::string& out = app.out();
    for (auto at = out.find(kFocusLine, from); at != std::string::npos;
         at = out.find(kFocusLine, at + 1)) {
        const auto begin = at + kFocusLine.size();
        const auto end = out.find('\n', begin);
        if (end == std::string::npos) {
            break;  // the line is still being written
        }
        names.push_back(out.substr(begin, end - begin));
    }
    return names;
}

/// Waits for the `count`-th whole line of standard output that starts with `prefix`; answers what
/// follows the prefix.
std::optional<std::string> wait_for_nth_line(RunningProcess& app, const std::string& prefix,
                                             std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPageStepLimit;
    for (;;) {
        const std::string& out = app.out();
        std::size_t seen = 0;
        for (auto at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
            const auto begin = at + prefix.size();
            const auto end = out.find('\n', begin);
            if (++seen == count && end != std::string::npos) {
                return out.substr(begin, end - begin);
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        read_a_while(app);
    }
}

}  // namespace

std::optional<std::string> press_and_follow_focus(RunningProcess& app, const std::string& window,
                                                  const std::string& key,
                                                  const std::string& focused,
                                                  std::chrono::milliseconds limit) {
    read_a_while(app);  // what came before the key is not its effect
    const std::size_t from = app.out().size();
    if (!press_keys(window, {key})) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A report of the control that already had the focus (the window taking the focus back)
        // is not the key's effect.
        for (const std::string& name : focus_reports(app, from)) {
            if (name != focused) {
                return name;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        read_a_while(app);
    }
}

bool wait_for_focus(RunningProcess& app, const std::string& control, std::size_t from,
                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto names = focus_reports(app, from);
        if (std::find(names.begin(), names.end(), control) != names.end()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        read_a_while(app);
    }
}

bool tab_to(RunningProcess& app, const std::string& window, std::string focused,
            const std::string& control) {
    for (int tabs = 0; focused != control; ++tabs) {
        if (tabs == kMostTabs) {
            return false;
        }
        auto next = press_and_follow_focus(app, window, "Tab", focused);
        if (!next) {
            return false;
        }
        focused = std::move(*next);
    }
    return true;
}

bool press_in_consent_dialog(RunningProcess& app, const std::string& window,
                             const std::string& control) {
    // Each cycle after the first begins with the end of the one before.
    const std::size_t cycle = count_occurrences(app.out(), kSessionEndedLine) + 1;
    const auto first = wait_for_nth_line(app, "[webview] consent dialog ready: focus on ", cycle);
    return first && tab_to(app, window, *first, control) && press_keys(window, {"Return"});
}

bool press_start_listening(RunningProcess& app, const std::string& window) {
    return press_in_consent_dialog(app, window, "consent-start");
}

namespace {

/// Waits for this run's next transcription-place dialog, moves the choice to the cloud when
/// asked, then tabs to Continue and presses it.
bool answer_transcription_place(RunningProcess& app, const std::string& window, bool cloud) {
    const std::size_t cycle = count_occurrences(app.out(), "[webview] cloud STT choice: ") + 1;
    auto focused =
        wait_for_nth_line(app, "[webview] transcription-place dialog ready: focus on ", cycle);
    if (!focused) {
        return false;
    }
    if (cloud) {
        focused = press_and_follow_focus(app, window, "Down", *focused);
        if (focused != "radio stt-target=cloud") {
            return false;
        }
    }
    return tab_to(app, window, *focused, "cloud-consent-confirm") && press_keys(window, {"Return"});
}

}  // namespace

bool choose_cloud_transcription(RunningProcess& app, const std::string& window) {
    return answer_transcription_place(app, window, true);
}

bool keep_on_device_transcription(RunningProcess& app, const std::string& window) {
    return answer_transcription_place(app, window, false);
}

namespace {

bool click_header_from_right(const std::string& window, int from_right) {
    const auto width = window_width(window);
    if (!width || !focus(window)) {
        return false;
    }
    return run_process({"xdotool", "mousemove", "--window", window,
                        std::to_string(*width - from_right), std::to_string(kHeaderMiddlePx),
                        "click", "1"})
               .exit_code == 0;
}

}  // namespace

bool click_stop(const std::string& window) {
    return click_header_from_right(window, kStopFromRightPx);
}

bool click_pause_toggle(const std::string& window) {
    return click_header_from_right(window, kPauseFromRightPx);
}

bool click_provider_chip(const std::string& window) {
    return focus(window) && run_process({"xdotool", "mousemove", "--window", window,
                                         std::to_string(kProviderChipFromLeftPx),
                                         std::to_string(kHeaderMiddlePx), "click", "1"})
                                    .exit_code == 0;
}

bool click_from_centre(const std::string& window, int from_centre, int from_top) {
    const auto width = window_width(window);
    if (!width || !focus(window)) {
        return false;
    }
    return run_process({"xdotool", "mousemove", "--window", window,
                        std::to_string(*width / 2 + from_centre), std::to_string(from_top), "click",
                        "1"})
               .exit_code == 0;
}

bool click_window_mode_toggle(const std::string& window) {
    const auto width = window_width(window);
    if (!width || !focus(window)) {
        return false;
    }
    const bool hud = *width <= kHudMaxWidthPx;
    const int x = *width - (hud ? kHudToggleFromRightPx : kToggleFromRightPx);
    const int y = hud ? kHudLineMiddlePx : kHeaderMiddlePx;
    return run_process({"xdotool", "mousemove", "--window", window, std::to_string(x),
                        std::to_string(y), "click", "1"})
               .exit_code == 0;
}

bool play_question(const TempDir& dir) {
    return run_process({"paplay", "-d", "tsl_speakers", dir / "question.wav"}).exit_code == 0;
}

namespace {

// What the capture loop says when it drops audio that transcription did not take in time.
std::size_t dropped_audio_reports(const std::string& out) {
    return count_occurrences(out, "live STT queue overrun") +
           count_occurrences(out, "live boundary overrun") +
           count_occurrences(out, "oldest utterance dropped unheard");
}

}  // namespace

bool play_question_until_heard(RunningProcess& app, const TempDir& dir, const std::string& heard,
                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::size_t drops = dropped_audio_reports(app.out());
        if (!play_question(dir)) {
            return false;
        }
        while (dropped_audio_reports(app.out()) == drops) {
            if (app.out().find(heard) != std::string::npos) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            read_a_while(app);
        }
    }
}

std::size_t count_occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

bool wait_for_occurrences(RunningProcess& app, const std::string& text, std::size_t count,
                          std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (count_occurrences(app.out(), text) + count_occurrences(app.err(), text) >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        read_a_while(app);
    }
}

std::optional<std::string> end_session_and_program(RunningProcess& app, const std::string& window,
                                                   const std::string& secret) {
    if (!click_stop(window)) {
        return "Stop could not be clicked";
    }
    if (!app.wait_for_out("[app] session ended — a new session needs consent again", 15s)) {
        return "the session did not end:\n" + logs_of(app);
    }
    const ProcessResult stopped = app.stop();
    if (stopped.exit_code != 0) {
        return fmt::format("the program exited with {}:\n{}", stopped.exit_code, stopped.err);
    }
    if ((stopped.out + stopped.err).find(secret) != std::string::npos) {
        return "the program printed the key";
    }
    return std::nullopt;
}

std::optional<std::string> save_and_activate_anthropic_key(RunningProcess& app,
                                                           const std::string& window,
                                                           const std::string& key,
                                                           const std::filesystem::path& secrets,
                                                           const std::string& shots) {
    const std::size_t opened = app.out().size();
    if (!click_provider_chip(window)) {
        return "the provider button could not be clicked";
    }
    // The status read focuses the active provider's choice.
    if (!wait_for_focus(app, "radio suggestion-provider=mock", opened)) {
        return "the sheet did not focus Offline Mock:\n" + logs_of(app);
    }
    // Down moves the provider choice from the active Offline Mock to Anthropic; the cards are
    // drawn again for it before its radio button takes the focus. From the radio button Tab
    // reaches the model list, and from the list the key field; Tab goes on to Save.
    if (press_and_follow_focus(app, window, "Down", "radio suggestion-provider=mock") !=
            std::optional<std::string>("radio suggestion-provider=anthropic") ||
        !tab_to(app, window, "radio suggestion-provider=anthropic", "provider-credential")) {
        return "the key field was not reached:\n" + logs_of(app);
    }
    if (run_process({"xdotool", "type", "--delay", "40", key}).exit_code != 0) {
        return "the key could not be typed";
    }
    screenshot(shots + "_key_typed");
    if (!tab_to(app, window, "provider-credential", "provider-credential-save")) {
        return "Save was not reached:\n" + logs_of(app);
    }
    const std::size_t saving = app.out().size();
    if (!press_keys(window, {"Return"}) ||
        !eventually(10s, [&] { return std::filesystem::exists(secrets); })) {
        return "the key was not saved:\n" + logs_of(app);
    }
    // After the save the focus is back on Anthropic's radio button.
    if (!wait_for_focus(app, "radio suggestion-provider=anthropic", saving)) {
        return "the focus did not come back to Anthropic:\n" + logs_of(app);
    }
    std::this_thread::sleep_for(500ms);
    screenshot(shots + "_key_saved");

    // Its button now reads "Use provider" and is the next stop; it opens the disclosure with the
    // focus on the disclosure's own button.
    if (!tab_to(app, window, "radio suggestion-provider=anthropic", "button")) {
        return "\"Use provider\" was not reached:\n" + logs_of(app);
    }
    const std::size_t disclosing = app.out().size();
    if (!press_keys(window, {"Return"}) || !wait_for_focus(app, "provider-activate", disclosing)) {
        return "the disclosure did not open:\n" + logs_of(app);
    }
    std::this_thread::sleep_for(500ms);
    screenshot(shots + "_disclosure");
    if (!press_keys(window, {"Return"}) ||
        !app.wait_for_out("[webview] provider activated: anthropic", 40s)) {
        return "Anthropic was not activated:\n" + logs_of(app);
    }
    return std::nullopt;
}

std::filesystem::path screenshot(const std::string& name) {
    const std::filesystem::path shot =
        std::filesystem::path(TSL_ARTIFACTS_DIR) / fmt::format("{}.png", name);
    run_process({"import", "-window", "root", shot.string()});
    return shot;
}

bool file_below_holds(const std::filesystem::path& root, const std::string& text) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file()) {
            std::ifstream in(it->path());
            const std::string body((std::istreambuf_iterator<char>(in)), {});
            if (body.find(text) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

std::string last_focus(const RunningProcess& app) {
    static constexpr std::string_view kFocusLine = "[webview] focus: ";
    const std::string out = app.out();
    const auto at = out.rfind(kFocusLine);
    if (at == std::string::npos) {
        return "";
    }
    const auto from = at + kFocusLine.size();
    return out.substr(from, out.find('\n', from) - from);
}

std::optional<std::string> press_to_focus(RunningProcess& app, const std::string& window,
                                          const std::string& key, const std::string& focused) {
    const std::string line = fmt::format("[webview] focus: {}\n", focused);
    const std::size_t before = count_occurrences(app.out(), line);
    if (!press_keys(window, {key})) {
        return fmt::format("{} could not be pressed", key);
    }
    if (!wait_for_occurrences(app, line, before + 1, 5s)) {
        return fmt::format("{} moved the focus to \"{}\", not to \"{}\"", key, last_focus(app),
                           focused);
    }
    return std::nullopt;
}

std::optional<std::string> choose_next_model(RunningProcess& app, const std::string& window) {
    if (!tab_to(app, window, last_focus(app), "stt-model-chip")) {
        return fmt::format("the transcription chip was not reached from {}", last_focus(app));
    }
    // Each opening of the section moves the focus to the model shown as selected.
    static constexpr const char* kModelFocus = "[webview] focus: radio stt-model=";
    const std::size_t shown_before = count_occurrences(app.out(), kModelFocus);
    if (auto moved = press_to_focus(app, window, "Return", "stt-settings-title")) {
        return moved;
    }
    if (!wait_for_occurrences(app, kModelFocus, shown_before + 1, 20s)) {
        return "the section did not focus a model";
    }
    // The last model of the list has none below it: the one above is chosen then.
    const std::string shown = last_focus(app);
    auto chosen = press_and_follow_focus(app, window, "Down", shown, 3s);
    if (!chosen) {
        chosen = press_and_follow_focus(app, window, "Up", shown);
    }
    if (!chosen || chosen->rfind("radio stt-model=", 0) != 0) {
        return "no other model was chosen";
    }
    return press_to_focus(app, window, "Tab", "stt-settings-apply");
}

}  // namespace tsl::test
