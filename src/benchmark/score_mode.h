#pragma once
// The score mode: judges another engine's transcripts (an external hypotheses file) on a
// reference set exactly like this program's own engines, and writes the run report. Reads and
// writes the file system; no shared state.
#include "common/error.h"

#include <optional>
#include <string>

namespace tsl::benchmark {

/// Without an output path the report goes to standard output.
Status run_benchmark_score(const std::string& manifest_path, const std::string& hypotheses_path,
                           const std::optional<std::string>& output_path);

}  // namespace tsl::benchmark
