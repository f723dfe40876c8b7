// Resident memory of the test build's window over many sessions: 100 rounds of Start listening
// and Stop with speech playing into the call audio, then 20 model changes in one paused session.
// The figures are the program's resident set after rounds 1, 20 and 100, their ratio, and after
// the changes; a smoke run does 2 rounds and 1 change. Runs inside scripts/test-env (the name
// ends in "_wrapped").
#include "e2e/session_road.h"
#include "smoke.h"
#include "support/page_start.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using tsl::test::RunningProcess;

const std::string kVariant = fmt::format("{}/pilot-test/tessaline-client-native", TSL_BUILD_DIR);
constexpr const char* kSessionEnded = "[webview] session ended: ";
constexpr const char* kSelectionSaved = "; selection saved";

/// Prints one figure at once, so that a long run shows how far it got.
template <class... Args>
void print_figure(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(format, std::forward<Args>(args)...);
    std::fflush(stdout);
}

/// VmRSS of `pid` in MB; 0 when it cannot be read.
double resident_mb(int pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            double kb = 0;
            fields >> kb;
            return kb / 1024.0;
        }
    }
    return 0;
}

/// Speech for the whole run: the question said again and again, played into the speakers.
bool write_long_speech(const tsl::test::TempDir& dir) {
    std::string text;
    for (int i = 0; i < 150; ++i) {
        text += "hello, I am calling about my last invoice. ";
    }
    return tsl::test::run_process({"espeak-ng", "-w", dir / "speech.wav", text}).exit_code == 0;
}

void BM_ResidentMemoryOverSessionsAndModelChanges(benchmark::State& state) {
    const int rounds = tsl::bench::measured_or_smoke(100, 2);
    const int changes = tsl::bench::measured_or_smoke(20, 1);
    tsl::test::TempDir dir;
    if (!write_long_speech(dir)) {
        state.SkipWithError("espeak-ng could not write the speech");
        return;
    }
    RunningProcess app({kVariant}, tsl::test::default_route_options(dir));
    std::string why;
    const auto window = tsl::test::wait_for_app_window(app, why);
    if (!window) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::this_thread::sleep_for(1s);
    const double before_first = resident_mb(app.pid());
    print_figure("resident memory before the first session: {:.1f} MB\n", before_first);
    RunningProcess speech({"paplay", "-d", "tsl_speakers", dir / "speech.wav"});
    std::map<int, double> after_round;
    double after_changes = 0;
    for (auto _ : state) {
        for (int round = 1; round <= rounds; ++round) {
            const bool ended =
                tsl::test::press_start_listening(app, *window) &&
                tsl::test::wait_for_occurrences(app, "[app] capture state: Running",
                                                static_cast<std::size_t>(round), 60s) &&
                tsl::test::click_stop(*window) &&
                tsl::test::wait_for_occurrences(app, kSessionEnded, static_cast<std::size_t>(round),
                                                30s);
            if (!ended) {
                state.SkipWithError(
                    fmt::format("round {} did not end\n{}", round, tsl::test::logs_of(app))
                        .c_str());
                return;
            }
            std::this_thread::sleep_for(300ms);  // the capture thread's end gives memory back
            if (round == 1 || round == 20 || round == rounds) {
                after_round[round] = resident_mb(app.pid());
                print_figure("resident memory after round {}: {:.1f} MB\n", round,
                             after_round[round]);
            }
        }
        // One paused session whose model is changed again and again.
        const std::size_t running =
            tsl::test::count_occurrences(app.out(), "capture state: Running");
        const bool paused = tsl::test::press_start_listening(app, *window) &&
                            tsl::test::wait_for_occurrences(app, "[app] capture state: Running",
                                                            running + 1, 60s) &&
                            tsl::test::click_pause_toggle(*window) &&
                            app.wait_for_out("[app] capture state: Paused", 10s);
        if (!paused) {
            state.SkipWithError(("the session did not pause\n" + tsl::test::logs_of(app)).c_str());
            return;
        }
        for (int change = 1; change <= changes; ++change) {
            const std::size_t saved = tsl::test::count_occurrences(app.out(), kSelectionSaved);
            const auto chosen = tsl::test::choose_next_model(app, *window);
            const bool applied =
                !chosen && tsl::test::press_keys(*window, {"Return"}) &&
                tsl::test::wait_for_occurrences(app, kSelectionSaved, saved + 1, 60s);
            const auto closed =
                applied ? tsl::test::press_to_focus(app, *window, "Escape", "stt-model-chip")
                        : std::optional<std::string>("not applied");
            if (!closed && (change == 1 || change % 5 == 0)) {
                print_figure("resident memory after model change {}: {:.1f} MB\n", change,
                             resident_mb(app.pid()));
            }
            if (closed) {
                state.SkipWithError(fmt::format("model change {} failed: {}\n{}", change,
                                                chosen.value_or(*closed), tsl::test::logs_of(app))
                                        .c_str());
                return;
            }
        }
        std::this_thread::sleep_for(300ms);
        after_changes = resident_mb(app.pid());
    }
    app.stop();
    speech.stop();
    state.counters["rss_before_first_mb"] = before_first;
    state.counters["rss_round_1_mb"] = after_round[1];
    if (rounds >= 20) {
        state.counters["rss_round_20_mb"] = after_round[20];
    }
    state.counters[fmt::format("rss_round_{}_mb", rounds)] = after_round[rounds];
    state.counters["rss_last_to_first_round"] =
        after_round[1] > 0 ? after_round[rounds] / after_round[1] : 0;
    state.counters[fmt::format("rss_after_{}_model_changes_mb", changes)] = after_changes;
}

BENCHMARK(BM_ResidentMemoryOverSessionsAndModelChanges)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
