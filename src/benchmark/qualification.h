#pragma once
// Judges two run reports of one candidate against the binding qualification gates and gives the
// verdict; the qualify mode reads the reports, writes or prints the verdict and fails when a gate
// failed. judge_run_reports is pure; run_benchmark_qualify reads and writes the file system.
#include "benchmark/qualification_verdict.h"
#include "benchmark/report_assembly.h"
#include "common/error.h"

#include <optional>
#include <string>

namespace tsl::benchmark {

/// The twelve gates in their fixed order, every one evaluated, and the overall outcome.
QualificationVerdict judge_run_reports(const RunReport& first, const RunReport& second);

/// Reads both reports (the first, then the second), judges them, prints the verdict or writes it
/// to `output_path` as typed, and fails after that when any gate failed.
Status run_benchmark_qualify(const std::string& first_path, const std::string& second_path,
                             const std::optional<std::string>& output_path);

}  // namespace tsl::benchmark
