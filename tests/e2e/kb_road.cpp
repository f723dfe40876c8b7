#include "e2e/kb_road.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tsl::test {

using namespace std::chrono_literals;

namespace {

// The Sources button's centre, from the window's right edge and top, in the full window's
// layout with the settings sections this build has.
constexpr int kSourcesFromRightPx = 0;
constexpr int kHeaderMiddlePx = 24;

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

bool key(std::initializer_list<std::string> keys) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "80"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run_process(argv).exit_code == 0;
}

}  // namespace

bool press_add_folder(const std::string& window) {
    const auto width = window_width(window);
    if (!width || run_process({"xdotool", "windowactivate", "--sync", window}).exit_code != 0) {
        return false;
    }
    if (run_process({"xdotool", "mousemove", "--window", window,
                     std::to_string(*width - kSourcesFromRightPx), std::to_string(kHeaderMiddlePx),
                     "click", "1"})
            .exit_code != 0) {
        return false;
    }
    std::this_thread::sleep_for(500ms);
    // The sheet focuses the section's heading; with no source listed yet, "Add folder" is next.
    return key({"Tab", "Return"});
}

bool choose_folder_in_dialog(const std::filesystem::path& folder, std::chrono::milliseconds limit) {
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
    // Ctrl+L opens the location field; the typed folder is chosen with the dialog's default.
    return key({"ctrl+l"}) &&
           run_process({"xdotool", "type", "--delay", "20", folder.string() + "/"}).exit_code ==
               0 &&
           key({"Return"});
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
