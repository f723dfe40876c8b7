// Adding a knowledge folder of 2,000 notes (about 200,000 words; 20 notes in a smoke run) in the
// real desktop window: from the Return that confirms the folder in the GTK folder dialog, through
// the folder's admission, the native read of every note, the page's index build and the store of
// sources.json, to the page's "knowledge rebuilt" line and the native "1 source(s) saved" line,
// whichever comes last. The application (its web process included) runs pinned to one processor
// with taskset. Each iteration is a fresh application with an empty source list, so every add
// reads and indexes the whole folder. Runs inside scripts/test-env (the name ends in "_wrapped").
#include "e2e/kb_road.h"
#include "e2e/session_road.h"
#include "median.h"
#include "smoke.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sched.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The notes in the folder.
int note_count() {
    return tsl::bench::measured_or_smoke(2000, 20);
}
constexpr int kWordsPerNote = 100;

// The last processor this process may run on: the one the application is pinned to.
int pinned_processor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 0;
    }
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &set)) {
            return cpu;
        }
    }
    return 0;
}

// A figure of the application's log: the page's own index time from "knowledge rebuilt: Notes
// (<count> docs, …) — … reused 0, <n> ms", the native read from "[kb] source 'Notes': <count>
// doc(s), <k> KiB, <n> ms".
std::optional<double> logged_ms(const std::string& out, const std::regex& line) {
    std::smatch match;
    if (!std::regex_search(out, match, line)) {
        return std::nullopt;
    }
    return std::stod(match[1].str());
}

std::regex page_index_line(int count) {
    return std::regex(
        fmt::format(R"(knowledge rebuilt: Notes \({} docs[^\n]* reused 0, (\d+) ms)", count));
}
std::regex native_read_line(int count) {
    return std::regex(
        fmt::format(R"(\[kb\] source 'Notes': {} doc\(s\), \d+ KiB, (\d+) ms)", count));
}

void BM_AddFolderOfNotesToIndexReady(benchmark::State& state) {
    tsl::test::TempDir dir;
    std::string why;
    if (!tsl::test::prepare_road(dir, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const fs::path notes = fs::path(dir.path()) / "Notes";
    const int count = note_count();
    tsl::test::write_note_folder(notes, count, kWordsPerNote);
    const std::string rebuilt = fmt::format("[webview] knowledge rebuilt: Notes ({} docs", count);
    const std::regex page_index = page_index_line(count);
    const std::regex native_read = native_read_line(count);
    const std::string cpu = std::to_string(pinned_processor());
    std::vector<double> figures;
    std::vector<double> index_figures;
    std::vector<double> read_figures;
    int run = 0;
    for (auto _ : state) {
        tsl::test::ProcessOptions options = tsl::test::road_options(dir);
        options.env["XDG_CONFIG_HOME"] =
            (fs::path(dir.path()) / ("config-" + std::to_string(run++))).string();
        options.env["GTK_USE_PORTAL"] = "0";
        tsl::test::RunningProcess app({"taskset", "-c", cpu, tsl::test::app_executable()}, options);
        const auto window = tsl::test::wait_for_app_window(app, why, 60s);
        if (!window) {
            state.SkipWithError("the window did not come up");
            return;
        }
        std::this_thread::sleep_for(1s);
        if (!tsl::test::press_start_listening(app, *window) ||
            !app.wait_for_out("[webview] status: live", 30s) ||
            !tsl::test::press_add_folder(app, *window) ||
            !tsl::test::type_folder_in_dialog(notes, 10s)) {
            state.SkipWithError(
                ("the folder dialog did not come up\n" + tsl::test::logs_of(app)).c_str());
            return;
        }
        std::this_thread::sleep_for(300ms);
        const auto confirmed = std::chrono::steady_clock::now();
        tsl::test::confirm_folder_in_dialog();
        const bool ready =
            app.wait_for_out(rebuilt, 60s) && app.wait_for_out("[kb] 1 source(s) saved", 60s);
        const auto elapsed = std::chrono::steady_clock::now() - confirmed;
        if (!ready) {
            state.SkipWithError(
                ("no rebuilt index or no save within 60 s\n" + tsl::test::logs_of(app)).c_str());
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        figures.push_back(ms);
        if (const auto index = logged_ms(app.out(), page_index)) {
            index_figures.push_back(*index);
        }
        if (const auto read = logged_ms(app.out(), native_read)) {
            read_figures.push_back(*read);
        }
        state.SetIterationTime(ms / 1000.0);
        app.stop();
    }
    state.counters["median_ms"] = tsl::bench::median(figures);
    state.counters["min_ms"] = *std::min_element(figures.begin(), figures.end());
    state.counters["max_ms"] = *std::max_element(figures.begin(), figures.end());
    if (!index_figures.empty()) {
        state.counters["page_index_median_ms"] = tsl::bench::median(index_figures);
    }
    if (!read_figures.empty()) {
        state.counters["native_read_median_ms"] = tsl::bench::median(read_figures);
    }
    state.counters["processor"] = std::stod(cpu);
}

BENCHMARK(BM_AddFolderOfNotesToIndexReady)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(5));

}  // namespace
