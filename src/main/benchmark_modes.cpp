/*
 * Hands the parsed arguments of each benchmark command to the benchmark code and returns its
 * status unchanged, so reporting and the exit code stay with the caller; the plain run passes its
 * options whole, the others pass their paths one by one.
 */
#include "benchmark/benchmark_run.h"
#include "benchmark/export_mode.h"
#include "benchmark/qualification.h"
#include "benchmark/score_mode.h"
#include "main/modes.h"

namespace tsl::cli {

Status run_benchmark_mode(const BenchmarkRunOptions& options) {
    return benchmark::run_benchmark(options);
}
Status run_benchmark_score_mode(const BenchmarkScoreArgs& args) {
    return benchmark::run_benchmark_score(args.manifest_path, args.hypotheses_path,
                                          args.output_path);
}
Status run_benchmark_export_mode(const BenchmarkExportArgs& args) {
    return benchmark::run_benchmark_export(args.manifest_path, args.folder);
}
Status run_benchmark_qualify_mode(const BenchmarkQualifyArgs& args) {
    return benchmark::run_benchmark_qualify(args.run1_path, args.run2_path, args.output_path);
}

}  // namespace tsl::cli
