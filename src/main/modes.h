#pragma once
// The command-line modes, each run after its arguments were parsed. Every function returns the
// error that main reports ("Error: ...", exit code 1), or success.
#include "common/error.h"
#include "main/mode_arguments.h"

namespace tsl::cli {

// kb_mode.cpp
Status run_kb_mode(const KbArgs& args);

// transcription_modes.cpp
Status run_stt_mode(const SttArgs& args);
Status run_mic_mode(const MicArgs& args);
/// The output folder has been created already.
Status run_record_mode(const RecordArgs& args);
Status run_capture_mode();

// replay_mode.cpp: receives the whole argument vector.
Status run_replay_mode(const Args& args);

// benchmark_modes.cpp
Status run_benchmark_mode(const BenchmarkRunOptions& options);
Status run_benchmark_score_mode(const BenchmarkScoreArgs& args);
Status run_benchmark_export_mode(const BenchmarkExportArgs& args);
Status run_benchmark_qualify_mode(const BenchmarkQualifyArgs& args);

}  // namespace tsl::cli
