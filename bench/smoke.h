#pragma once
// A smoke run of a benchmark program (TSL_BENCH_SMOKE=1 in its environment, as the tests start
// every benchmark): each case runs one iteration of one repetition on the smallest input that
// still goes through its code, so a benchmark that no longer starts, sets up or completes fails
// the tests. Its figures mean nothing. The registrations read it before main, so it is the
// environment and not a flag.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

namespace tsl::bench {

/// The least time of a case in a smoke run: any first iteration takes longer, so none runs twice.
inline constexpr double kSmokeMinTime = 1e-9;

inline bool smoke_run() {
    const char* value = std::getenv("TSL_BENCH_SMOKE");
    return value != nullptr && std::string_view(value) == "1";
}

/// `measured` in a measured run, `smoke` in a smoke run: the size of a fixture, a track's length.
template <class T>
T measured_or_smoke(T measured, T smoke) {
    return smoke_run() ? smoke : measured;
}

/// For ->Iterations(): `count`, or 1 in a smoke run.
inline ::benchmark::IterationCount iterations(::benchmark::IterationCount count) {
    return measured_or_smoke<::benchmark::IterationCount>(count, 1);
}

/// For ->Repetitions(): `count`, or 1 in a smoke run.
inline int repetitions(int count) {
    return measured_or_smoke(count, 1);
}

/// For ->MinTime(): `seconds`, or in a smoke run a time the first iteration always exceeds.
inline double min_time(double seconds) {
    return measured_or_smoke(seconds, kSmokeMinTime);
}

}  // namespace tsl::bench
