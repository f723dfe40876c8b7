#pragma once
// The benchmark run: measures one on-device candidate on a reference set through the live
// voice-activity cut and per-utterance drive, and writes the run report. Reads the file system
// and runs the engines on the calling thread; starts no threads.
#include "benchmark/benchmark_options.h"
#include "benchmark/reference_manifest.h"
#include "benchmark/report_records.h"
#include "common/error.h"
#include "stt/engine.h"

#include <string>

namespace tsl::benchmark {

/// What the report says about the candidate and its configuration.
struct RunLabels {
    std::string engine;
    std::string model;
    std::string decoder;
    bool context_carry_over = false;
    std::string vad;
};

/// The labels of a run with these options; `model` is the model path as typed, made valid UTF-8.
RunLabels run_labels(const BenchmarkOptions& options);

/// Every entry in manifest order on the engine of its speaker, then the minimum-duration rule and
/// the report. Sample and engine errors end the run unchanged.
Result<BenchmarkReport> measure_reference_set(const LoadedManifest& loaded,
                                              const BenchmarkOptions& options,
                                              const RunLabels& labels, stt::SttEngine& user,
                                              stt::SttEngine& other);

/// The whole run: the manifest, the knob check, the engines (ready before the first entry), the
/// measurement, and the report written to the output path below the set's folder or printed.
Status run_benchmark(const BenchmarkOptions& options);

}  // namespace tsl::benchmark
