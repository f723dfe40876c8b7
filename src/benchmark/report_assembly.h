#pragma once
// Turns the scored utterances of a run or of external hypotheses into a run report, computes its
// quality fingerprint, writes it, and reads a written report back with its checks. The writer
// and the reader touch the file system; the rest is pure.
#include "benchmark/report_records.h"
#include "benchmark/utterance_scoring.h"
#include "common/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tsl::benchmark {

/// What a mode hands to the assembly.
struct ReportInputs {
    std::string engine;
    std::string language;
    std::string model;
    std::string manifest_digest;
    std::string decoder;
    bool context_carry_over = false;
    /// "external" marks a report of external hypotheses.
    std::string vad;
    double processing_seconds = 0.0;
    vad::VadConfig vad_config;
    LatencySummary latency;
    /// One per manifest entry, in manifest order.
    std::vector<ScoredUtterance> utterances;
};

inline constexpr std::string_view kExternalVadLabel = "external";

Result<BenchmarkReport> build_benchmark_report(ReportInputs inputs);

/// The "sha256:" digest of the report's compact text with every timing value cleared (written,
/// read back and written again).
Result<std::string> quality_fingerprint(const BenchmarkReport& report);

/// The file a report asked for with `output_path` goes to: it must resolve below `folder` and must
/// not be a folder. Nothing without an output path. Checked before any work that leads to it.
Result<std::optional<std::filesystem::path>> resolve_report_output(
    const std::optional<std::string>& output_path, const std::filesystem::path& folder);

/// The pretty text and a line break: to standard output without an output file; otherwise to the
/// file (from resolve_report_output), followed by a confirmation line.
Status write_benchmark_report(const BenchmarkReport& report,
                              const std::optional<std::filesystem::path>& output_file);

/// A report read back for comparison: its recomputed fingerprint in place of the stored one.
struct RunReport {
    BenchmarkReport report;
    /// "sha256:" of the file's bytes exactly as read.
    std::string file_digest;
};

/// Reads, parses and checks the run report at `path` (as typed).
Result<RunReport> read_run_report(const std::string& path);

}  // namespace tsl::benchmark
