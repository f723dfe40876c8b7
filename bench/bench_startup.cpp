// Desktop start-up: from starting the executable until the page's first answered command shows
// on standard output. The page answers through log_from_webview ("[webview] ..."), which it sends
// only after an earlier command (the native clock sample) has answered, so the line marks the
// first answered round trip. "cold" gives every start a fresh web-view profile; "warm" reuses
// one. Runs inside scripts/test-env (the program's name ends in "_wrapped").
#include "support/process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

void run_starts(benchmark::State& state, bool fresh_profile) {
    std::unique_ptr<tsl::test::TempDir> shared_profile;
    for (auto _ : state) {
        std::unique_ptr<tsl::test::TempDir> fresh;
        tsl::test::TempDir* profile = nullptr;
        if (fresh_profile) {
            fresh = std::make_unique<tsl::test::TempDir>();
            profile = fresh.get();
        } else {
            if (!shared_profile) {
                shared_profile = std::make_unique<tsl::test::TempDir>();
            }
            profile = shared_profile.get();
        }
        tsl::test::ProcessOptions options;
        options.env["XDG_DATA_HOME"] = profile->path();
        options.env["XDG_CACHE_HOME"] = *profile / "cache";

        const auto started = std::chrono::steady_clock::now();
        tsl::test::RunningProcess app({tsl::test::app_executable()}, options);
        const bool answered = app.wait_for_out("[webview] ", 20s);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        app.stop();
        if (!answered) {
            state.SkipWithError("the page answered no command within 20 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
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
    ->Iterations(5);
BENCHMARK(BM_StartupToFirstAnsweredCommandWarm)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
