#pragma once
// External hypotheses: the transcripts another speech-to-text engine produced for the samples of
// a reference set, keyed by the manifest's IDs. The file carries transcript text, so it is read
// only from below the reference-set folder. Reads the file system; no shared state.
#include "benchmark/reference_manifest.h"
#include "common/error.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::benchmark {

struct ExternalHypothesis {
    std::string id;
    std::string text;
};

struct ExternalHypotheses {
    std::uint32_t schema_version = 0;
    std::string engine;
    std::string model;
    std::string configuration;
    double processing_seconds = 0.0;
    std::vector<ExternalHypothesis> utterances;
};

/// The checked file and its texts by ID.
struct LoadedHypotheses {
    ExternalHypotheses hypotheses;
    std::map<std::string, std::string> texts;
};

/// Parses the JSON strictly (unknown or repeated keys refused); no content checks.
Result<ExternalHypotheses> parse_external_hypotheses(std::string_view bytes);

/// Resolves `path` (as typed), which must lie below the manifest's folder, reads, parses and
/// checks it.
Result<LoadedHypotheses> read_external_hypotheses(const std::string& path,
                                                  const LoadedManifest& manifest);

}  // namespace tsl::benchmark
