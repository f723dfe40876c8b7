#include "e2e/kb_road.h"

#include "e2e/session_road.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace tsl::test {

using namespace std::chrono_literals;

namespace {

// The Sources button's centre from the window's left edge and top, in the full window's header:
// after the capture pill, the title, the provider button (with the offline mock active), the
// transcription button and Shortcuts.
constexpr int kSourcesFromLeftPx = 787;
constexpr int kHeaderMiddlePx = 24;

bool key(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "80"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run_process(argv).exit_code == 0;
}

}  // namespace

bool press_add_folder(RunningProcess& app, const std::string& window) {
    const std::size_t from = app.out().size();
    if (run_process({"xdotool", "windowactivate", "--sync", window}).exit_code != 0 ||
        run_process({"xdotool", "mousemove", "--window", window, std::to_string(kSourcesFromLeftPx),
                     std::to_string(kHeaderMiddlePx), "click", "1"})
                .exit_code != 0) {
        return false;
    }
    if (!wait_for_focus(app, "kb-settings-sources-title", from)) {
        return false;
    }
    // Backwards, from the sheet's last stop (Close): forwards, the rows of stored sources come
    // first, and their buttons report alike, so the walk could not tell one from the next.
    std::string focused = "kb-settings-sources-title";
    for (int keys = 0; focused != "kb-settings-add"; ++keys) {
        auto next =
            keys < 4 ? press_and_follow_focus(app, window, "shift+Tab", focused) : std::nullopt;
        if (!next) {
            return false;
        }
        focused = std::move(*next);
    }
    return press_keys(window, {"Return"});
}

bool type_folder_in_dialog(const std::filesystem::path& folder, std::chrono::milliseconds limit) {
    ProcessOptions options;
    options.timeout = limit;
    const ProcessResult found = run_process(
        {"xdotool", "search", "--sync", "--name", "^Choose a knowledge-base folder$"}, options);
    if (found.exit_code != 0 || found.out.empty()) {
        return false;
    }
    const std::string dialog = found.out.substr(0, found.out.find('\n'));
    run_process({"xdotool", "windowactivate", "--sync", dialog});
    std::this_thread::sleep_for(300ms);
    // Ctrl+L opens the location field, which takes the full path.
    return key({"ctrl+l"}) &&
           run_process({"xdotool", "type", "--delay", "20", folder.string()}).exit_code == 0;
}

bool confirm_folder_in_dialog() {
    return key({"Return"});
}

bool press_source_badge(RunningProcess& app, const std::string& window) {
    return tab_to(app, window, last_focus(app), "source-badge") && press_keys(window, {"Return"});
}

void write_note_folder(const std::filesystem::path& folder, int count, int words) {
    static constexpr const char* kWords[] = {
        "account", "billing", "contract", "delivery", "invoice",  "licence", "meeting",
        "network", "order",   "printer",  "refund",   "router",   "server",  "shipping",
        "support", "ticket",  "update",   "upgrade",  "warranty", "window"};
    std::filesystem::create_directories(folder);
    std::uint32_t state = 2463534242u;
    for (int i = 0; i < count; ++i) {
        std::ofstream out(folder / fmt::format("note-{}.md", i), std::ios::binary);
        out << fmt::format("# Note {}\n\n", i);
        for (int w = 0; w < words; ++w) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            out << kWords[state % std::size(kWords)] << ((w + 1) % 12 == 0 ? ".\n" : " ");
        }
        out << "\n";
    }
}

}  // namespace tsl::test
