// The main of every benchmark program. A measured run is Google Benchmark's own. A smoke run
// (bench/smoke.h) gives every case without an iteration count of its own the least time, runs the
// speech engines on one thread unless TESSALINE_STT_THREADS says otherwise (as the tests do: on
// a loaded machine, engine threads waiting for each other made one call take seconds), and fails
// when a case reports an error or no case ran: Google Benchmark's own main reports a case that
// stopped with SkipWithError and still exits 0.
#include "smoke.h"
#include "stt/whisper_threads.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The console's table, counting the runs that reported an error.
class ErrorCountingReporter final : public benchmark::ConsoleReporter {
public:
    ErrorCountingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                ++errors;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    int errors = 0;
};

int run_smoke(int argc, char** argv) {
    ::setenv(tsl::stt::kSttThreadsVariable, "1", 0);
    char min_time[64];
    std::snprintf(min_time, sizeof min_time, "--benchmark_min_time=%g", tsl::bench::kSmokeMinTime);
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, min_time);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    ErrorCountingReporter reporter;
    const std::size_t cases = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (cases == 0) {
        std::fprintf(stderr, "smoke run: no benchmark case ran\n");
        return 1;
    }
    if (reporter.errors > 0) {
        std::fprintf(stderr, "smoke run: %d of %zu case(s) reported an error\n", reporter.errors,
                     cases);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (tsl::bench::smoke_run()) {
        return run_smoke(argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
