#pragma once
// The export mode: a reference set's samples as uniform 16 kHz mono 16-bit WAV files in a new or
// empty folder below the set's folder, with an index of their IDs, for another engine to
// transcribe. Reads and writes the file system; no shared state.
#include "common/error.h"

#include <string>

namespace tsl::benchmark {

/// Prints "exported N private benchmark WAV files to <folder>" on success.
Status run_benchmark_export(const std::string& manifest_path, const std::string& output_folder);

}  // namespace tsl::benchmark
