#include "main/modes.h"

namespace tsl::cli {

Status run_benchmark_mode(const BenchmarkRunOptions&) {
    return fail(mode_not_available("benchmark"));
}
Status run_benchmark_score_mode(const BenchmarkScoreArgs&) {
    return fail(mode_not_available("benchmark-score"));
}
Status run_benchmark_export_mode(const BenchmarkExportArgs&) {
    return fail(mode_not_available("benchmark-export"));
}
Status run_benchmark_qualify_mode(const BenchmarkQualifyArgs&) {
    return fail(mode_not_available("benchmark-qualify"));
}

}  // namespace tsl::cli
