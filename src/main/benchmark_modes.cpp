#include "benchmark/export_mode.h"
#include "benchmark/score_mode.h"
#include "main/modes.h"

namespace tsl::cli {

Status run_benchmark_mode(const BenchmarkRunOptions&) {
    return fail(mode_not_available("benchmark"));
}
Status run_benchmark_score_mode(const BenchmarkScoreArgs& args) {
    return benchmark::run_benchmark_score(args.manifest_path, args.hypotheses_path,
                                          args.output_path);
}
Status run_benchmark_export_mode(const BenchmarkExportArgs& args) {
    return benchmark::run_benchmark_export(args.manifest_path, args.folder);
}
Status run_benchmark_qualify_mode(const BenchmarkQualifyArgs&) {
    return fail(mode_not_available("benchmark-qualify"));
}

}  // namespace tsl::cli
