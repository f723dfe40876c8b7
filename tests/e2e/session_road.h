#pragma once
// Drives the real executable's listening session in its desktop window, inside scripts/test-env:
// a tiny whisper model that hears "how do i reset my password", that question spoken by espeak-ng
// into the "Speakers" null sink (whose monitor is the call audio), the consent given with the
// keyboard the way a user tabs to "Start listening", Stop clicked in the header. Shared by the
// end-to-end test and the benchmark of the whole road.
#include "support/cpu_use.h"
#include "support/eventually.h"
#include "support/page_start.h"
#include "support/process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tsl::test {

inline constexpr const char* kRoadQuestion = "how do i reset my password";

/// How long one step on the page (a key's effect, a dialog opening) may take: generous, since a
/// step that works shows at once and only a loaded machine makes it slow.
inline constexpr std::chrono::milliseconds kPageStepLimit{30'000};

/// The model, the speech file and a private web-view profile in `dir`; false when either file
/// could not be made (the reason goes to `why`).
bool prepare_road(const TempDir& dir, std::string& why);

/// The executable's environment for the road: the whisper candidate on the tiny model, one STT
/// thread, English, and the web-view profile inside `dir`.
ProcessOptions road_options(const TempDir& dir);

/// The test build's environment for its default route (the stored preference, no explicit
/// candidate): one STT thread, and the configuration, data and cache folders inside `dir`.
ProcessOptions default_route_options(const TempDir& dir);

/// The window titled "Tessaline", as it is before a session (the title then follows the capture
/// state; the window stays the same).
std::optional<std::string> find_tessaline_window(std::chrono::milliseconds limit);

/// The line the program writes once its tray icon is up.
inline constexpr const char* kTrayUpLine =
    "[tray] up — it carries the capture state while the window is hidden";

/// Waits until the page of the started program answered its start-up query (within
/// `page_limit`), then finds its window (find_tessaline_window); none when either did not come,
/// with which one and the program's logs in `why`.
std::optional<std::string> wait_for_app_window(
    RunningProcess& app, std::string& why, std::chrono::milliseconds page_limit = kPageStartLimit);

/// What start_on_road waits for besides the window before it hands the program over.
struct RoadStart {
    /// A line of standard output waited for (up to 30 s) before the window is looked for; empty
    /// for none.
    std::string line_before_window{};
    /// Whether the page must also name its broker (within a second of the window) and the first
    /// cycle's consent dialog is given a second to paint.
    bool first_dialog_painted = false;
};

/// The executable started on the road, and its window.
struct RoadApp {
    /// Owned here so the record can be handed back; RunningProcess itself does not move.
    std::unique_ptr<RunningProcess> app;
    std::string window;
};

/// Prepares the road in `dir` (prepare_road), starts the executable with road_options(dir) and
/// waits for what `start` asks and for its window (wait_for_app_window). None when any of that
/// did not come, with which step and the program's logs in `why`; the program is then ended.
std::optional<RoadApp> start_on_road(const TempDir& dir, std::string& why,
                                     const RoadStart& start = {});

/// Presses "Start listening" in the consent dialog of this run's next cycle, then waits until the
/// capture runs (within 30 s) and the page reports the session live (within 10 s more). False
/// when a step did not come, with which one and the program's logs in `why`.
bool go_live(RoadApp& road, std::string& why);

/// start_on_road, then go_live: the program with a live session, or none with the reason in
/// `why`.
std::optional<RoadApp> start_live_session(const TempDir& dir, std::string& why,
                                          const RoadStart& start = {});

/// Presses `key` and waits until the page reports the focus on a control other than `focused`;
/// answers that control, or none when no such report came within `limit`.
std::optional<std::string> press_and_follow_focus(RunningProcess& app, const std::string& window,
                                                  const std::string& key,
                                                  const std::string& focused,
                                                  std::chrono::milliseconds limit = kPageStepLimit);

/// Waits until the page reports the focus on `control` after `from` (an offset into standard
/// output).
bool wait_for_focus(RunningProcess& app, const std::string& control, std::size_t from,
                    std::chrono::milliseconds limit = kPageStepLimit);

/// From `focused`, presses Tab one stop at a time, each time waiting for the page to report where
/// the focus went, until `control` has it; false when it is not reached within a cycle of stops.
bool tab_to(RunningProcess& app, const std::string& window, std::string focused,
            const std::string& control);

/// Waits for the consent dialog of this run's next cycle to be ready (its devices listed, its first
/// control focused), then tabs to `control` and presses Return.
bool press_in_consent_dialog(RunningProcess& app, const std::string& window,
                             const std::string& control);

/// Presses "Start listening" in the consent dialog of this run's next cycle.
bool press_start_listening(RunningProcess& app, const std::string& window);

/// Waits for the transcription-place dialog, which focuses the preselected on-device choice;
/// moves the choice to the cloud with the arrow key, tabs to Continue and presses it.
bool choose_cloud_transcription(RunningProcess& app, const std::string& window);

/// Waits for the transcription-place dialog and presses Continue on the choice it preselected.
bool keep_on_device_transcription(RunningProcess& app, const std::string& window);

/// Focuses the window and presses `keys` (xdotool key names) one after another.
bool press_keys(const std::string& window, const std::vector<std::string>& keys);

/// Clicks the header's Stop button, the last control at the window's right edge.
bool click_stop(const std::string& window);

/// Clicks the header's window-mode toggle: the last control at the right edge of the full
/// window's header, or of the HUD's one line.
bool click_window_mode_toggle(const std::string& window);

/// Clicks the header's Pause/Go button, left of Stop.
bool click_pause_toggle(const std::string& window);

/// Clicks the header's provider button, which opens the settings sheet at its provider section.
bool click_provider_chip(const std::string& window);

/// Clicks the point `from_centre` pixels right of the window's middle and `from_top` below its
/// top edge (the settings sheet is centred).
bool click_from_centre(const std::string& window, int from_centre, int from_top);

/// Plays the spoken question into the "Speakers" sink.
bool play_question(const TempDir& dir);

/// Plays the question and waits until standard output holds `heard`. When the program reports
/// audio it dropped because transcription could not keep up (which only a loaded machine makes it
/// do), the question may be lost and is played again. False when `heard` did not come within
/// `limit` or the question could not be played.
bool play_question_until_heard(RunningProcess& app, const TempDir& dir, const std::string& heard,
                               std::chrono::milliseconds limit);

/// Reads what the program writes for a moment (about 100 ms), so that it never waits on a full
/// pipe while a test waits for something else.
void read_a_while(RunningProcess& app);

/// Waits until standard output and error together hold `text` at least `count` times.
bool wait_for_occurrences(RunningProcess& app, const std::string& text, std::size_t count,
                          std::chrono::milliseconds limit);

std::size_t count_occurrences(const std::string& haystack, const std::string& needle);

/// From the header's provider button: opens the provider sheet (the focus on the active Offline
/// Mock), moves to Anthropic, types `key` into its key field and saves it; waits until `secrets`
/// exists and the focus is back on Anthropic's radio button. Then "Use provider" and the
/// disclosure's own button, waiting for "[webview] provider activated: anthropic". Screenshots
/// "<shots>_key_typed", "<shots>_key_saved" and "<shots>_disclosure" on the way. None when all
/// went so, else what went wrong.
std::optional<std::string> save_and_activate_anthropic_key(RunningProcess& app,
                                                           const std::string& window,
                                                           const std::string& key,
                                                           const std::filesystem::path& secrets,
                                                           const std::string& shots);

/// Ends a live session with Stop, waits for its end, then ends the program: none when the program
/// exited with 0 without ever printing `secret`, else what went wrong.
std::optional<std::string> end_session_and_program(RunningProcess& app, const std::string& window,
                                                   const std::string& secret);

/// Writes a screenshot of the whole test screen to the artifacts folder; answers its path.
std::filesystem::path screenshot(const std::string& name);

/// True when a file below `root` holds `text`.
bool file_below_holds(const std::filesystem::path& root, const std::string& text);

/// The element the page last logged as focused ("[webview] focus: <name>"), or "" before any.
std::string last_focus(const RunningProcess& app);

/// Presses `key` (an xdotool key name) in the window and waits until the page logs that the
/// element named `focused` took the focus; none when it did, else what happened instead.
std::optional<std::string> press_to_focus(RunningProcess& app, const std::string& window,
                                          const std::string& key, const std::string& focused);

/// In a paused session, from wherever the focus is: tabs to the header's transcription chip,
/// opens its section, chooses the next model with the arrow key (the one above the last) and
/// moves the focus to "Apply
/// model" (Return then applies it). None when all went so, else what went wrong.
std::optional<std::string> choose_next_model(RunningProcess& app, const std::string& window);

}  // namespace tsl::test
