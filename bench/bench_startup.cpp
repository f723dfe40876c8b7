// Desktop start-up: from starting the executable until the page's first line on standard output,
// against a bare page of ours measured the same way (bench/bare_page.cpp: a window of the same
// desktop layer whose page sends one message; its line comes when that message arrives).
//
// The page writes its first line ("[webview] broker target: ...") through log_from_webview once
// its first commands have answered: selected_playbook, then broker_url. The run names an
// external broker on the loopback address, so broker_url answers as soon as the set-up step has
// run and the broker's own start stays out of the figure (bench_broker measures that).
// "cold" gives every start a fresh web-view profile, "warm" reuses one. The two programs
// alternate (which one goes first changes every iteration); "ours_ms" and "bare_page_ms" are the
// medians of the two sides, "ratio" is the first over the second, and the iteration time
// is ours. Runs inside scripts/test-env (the name ends in "_wrapped").
// The page's first layout depends on the installed fonts: scripts/setup installs Inter, the first
// family of the page's font stack; without it every missing family is searched through the whole
// fallback list and our side starts 40-65 ms later.
#include "median.h"
#include "support/process.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How long a start may take to show its line: a smoke run judges no figures and waits longer, as
// a machine busy with the other tests makes a start slow.
std::chrono::seconds line_limit() {
    return tsl::bench::measured_or_smoke<std::chrono::seconds>(20s, 90s);
}

// Starts `argv` with the profile folders under `profile` and returns the milliseconds until
// `line` shows on its standard output, or nothing when it did not within line_limit().
std::optional<double> time_to_line(const std::vector<std::string>& argv,
                                   const tsl::test::TempDir& profile, const std::string& line) {
    tsl::test::ProcessOptions options;
    options.env["XDG_DATA_HOME"] = profile.path();
    options.env["XDG_CACHE_HOME"] = profile / "cache";
    options.env["TESSALINE_BROKER_URL"] = "ws://127.0.0.1:9/ws";
    const auto started = std::chrono::steady_clock::now();
    tsl::test::RunningProcess program(argv, options);
    const bool seen = program.wait_for_out(line, line_limit());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    program.stop();
    if (!seen) {
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

void run_starts(benchmark::State& state, bool fresh_profile) {
    const std::vector<std::string> ours{tsl::test::app_executable()};
    const std::vector<std::string> bare{TSL_BARE_PAGE};
    std::unique_ptr<tsl::test::TempDir> our_profile;
    std::unique_ptr<tsl::test::TempDir> bare_profile;
    std::vector<double> our_times;
    std::vector<double> bare_times;
    int iteration = 0;
    for (auto _ : state) {
        if (fresh_profile || !our_profile) {
            our_profile = std::make_unique<tsl::test::TempDir>();
            bare_profile = std::make_unique<tsl::test::TempDir>();
        }
        std::optional<double> mine;
        std::optional<double> floor;
        if (iteration++ % 2 == 0) {
            mine = time_to_line(ours, *our_profile, "[webview] ");
            floor = time_to_line(bare, *bare_profile, "[bare] answered");
        } else {
            floor = time_to_line(bare, *bare_profile, "[bare] answered");
            mine = time_to_line(ours, *our_profile, "[webview] ");
        }
        if (!mine || !floor) {
            const std::string limit = std::to_string(line_limit().count()) + " s";
            state.SkipWithError((!mine ? "the page wrote no line within " + limit
                                       : "the bare page sent no message within " + limit)
                                    .c_str());
            return;
        }
        our_times.push_back(*mine);
        bare_times.push_back(*floor);
        state.SetIterationTime(*mine / 1000.0);
    }
    if (our_times.empty()) {
        return;
    }
    const double ours_median = tsl::bench::median(our_times);
    const double bare_median = tsl::bench::median(bare_times);
    state.counters["ours_ms"] = ours_median;
    state.counters["bare_page_ms"] = bare_median;
    state.counters["ratio"] = bare_median > 0 ? ours_median / bare_median : 0;
}

void BM_StartupToFirstAnsweredCommandCold(benchmark::State& state) {
    run_starts(state, true);
}
void BM_StartupToFirstAnsweredCommandWarm(benchmark::State& state) {
    run_starts(state, false);
}

BENCHMARK(BM_StartupToFirstAnsweredCommandCold)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(8));
// A smoke run leaves the warm case out: in its one iteration it would start just as the cold one.
const bool warm_case_registered = [] {
    if (!tsl::bench::smoke_run()) {
        benchmark::RegisterBenchmark("BM_StartupToFirstAnsweredCommandWarm",
                                     BM_StartupToFirstAnsweredCommandWarm)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(8);
    }
    return true;
}();

}  // namespace
