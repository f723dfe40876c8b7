// From the VAD flush of a spoken question to the first delta of its suggestion painted, on the
// whole road in the real desktop window: the speech played into the speakers, the tiny whisper
// model, the capture loop and worker, the page's pipeline, the bundled stand-in broker with its
// offline mock, the page's paint. The figure is the page's own timing receipt: the segment's
// native VAD-flush stamp converted to page time through the clock bridge, up to the confirmed
// paint of the first draft; the broker logs each receipt. One application runs every cycle
// (consent, question, suggestion, Stop). Runs inside scripts/test-env (the name ends in
// "_wrapped").
#include "e2e/session_road.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tsl::test::wait_for_occurrences;

constexpr int kCycles = 5;

// A success receipt's figures; none when the page reported the success before it had painted
// (a "-" for both, which a loaded machine brings).
struct Receipt {
    std::optional<double> utterance_to_visible_ms;
    std::optional<double> clock_uncertainty_ms;
};

std::optional<double> figure_of(const std::ssub_match& digits) {
    return digits.matched ? std::optional<double>(std::stod(digits.str())) : std::nullopt;
}

/// The n-th (from 1) success receipt's "utterance end to visible" figure and clock uncertainty.
std::optional<Receipt> nth_receipt(const std::string& err, std::size_t n) {
    static const std::regex receipt(
        R"(\[broker\] timing [0-9a-f]{32} success: .*utterance end to visible (?:([0-9.]+) ms|-) )"
        R"(\(clock uncertainty (?:([0-9.]+) ms|-)\))");
    std::size_t seen = 0;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), receipt);
         it != std::sregex_iterator(); ++it) {
        if (++seen == n) {
            return Receipt{figure_of((*it)[1]), figure_of((*it)[2])};
        }
    }
    return std::nullopt;
}

void BM_VadFlushToFirstDeltaPainted(benchmark::State& state) {
    tsl::test::TempDir dir;
    std::string why;
    if (!tsl::test::prepare_road(dir, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    tsl::test::RunningProcess app({tsl::test::app_executable()}, tsl::test::road_options(dir));
    const auto window = tsl::test::wait_for_app_window(app, why, 40s);
    if (!window) {
        state.SkipWithError("the window did not come up");
        return;
    }
    std::vector<double> figures;
    std::vector<double> uncertainties;
    std::size_t cycle = 0;
    for (auto _ : state) {
        ++cycle;
        const bool live = tsl::test::press_start_listening(app, *window) &&
                          wait_for_occurrences(app, "[webview] status: live", cycle, 30s);
        // The null sink's monitor may deliver nothing for a moment after a reader attaches.
        std::this_thread::sleep_for(2s);
        const bool answered = live && tsl::test::play_question(dir) &&
                              wait_for_occurrences(app, "[broker] timing ", cycle, 40s);
        const auto receipt = answered ? nth_receipt(app.err(), cycle) : std::nullopt;
        const bool figured = receipt && receipt->utterance_to_visible_ms;
        const bool ended = tsl::test::click_stop(*window) &&
                           wait_for_occurrences(app, "[webview] session ended: ", cycle, 20s);
        // A smoke run judges no figures: a receipt without one still shows the road complete.
        if (!receipt || (!figured && !tsl::bench::smoke_run()) || !ended) {
            const std::string step = !live       ? "went live"
                                     : !answered ? "logged a timing receipt"
                                     : !receipt  ? "logged a success receipt"
                                     : !ended    ? "ended"
                                                 : "logged a receipt with its figure";
            state.SkipWithError(("cycle " + std::to_string(cycle) + " never " + step + "\n" +
                                 tsl::test::logs_of(app))
                                    .c_str());
            break;
        }
        if (!figured) {
            state.SetIterationTime(0);
            continue;
        }
        figures.push_back(*receipt->utterance_to_visible_ms);
        uncertainties.push_back(receipt->clock_uncertainty_ms.value_or(0));
        state.SetIterationTime(*receipt->utterance_to_visible_ms / 1000.0);
    }
    app.stop();
    if (figures.empty()) {
        return;
    }
    std::sort(figures.begin(), figures.end());
    std::sort(uncertainties.begin(), uncertainties.end());
    state.counters["median_ms"] = figures[figures.size() / 2];
    state.counters["min_ms"] = figures.front();
    state.counters["max_ms"] = figures.back();
    state.counters["clock_uncertainty_median_ms"] = uncertainties[uncertainties.size() / 2];
    state.counters["cycles"] = static_cast<double>(figures.size());
}

BENCHMARK(BM_VadFlushToFirstDeltaPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(kCycles));

}  // namespace
