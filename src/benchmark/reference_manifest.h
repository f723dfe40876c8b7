#pragma once
// Reference manifests: the JSON file that describes a private reference set (its utterances,
// their ground-truth transcripts and what each one tests) and lies in the set's folder. Loading
// checks the whole file before any mode uses it; sample paths resolve only below the folder.
// Reads the file system; no shared state.
#include "benchmark/report_records.h"
#include "common/error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::benchmark {

struct ReferenceEntry {
    std::string id;
    /// The sample's path relative to the reference-set folder.
    std::string audio;
    Speaker speaker = Speaker::User;
    SampleSource source = SampleSource::Corpus;
    Scenario scenario = Scenario::General;
    std::string reference;
    std::vector<std::string> critical_terms;
};

struct ReferenceManifest {
    std::uint32_t version = 0;
    std::string language;
    std::vector<ReferenceEntry> entries;
};

struct LoadedManifest {
    ReferenceManifest manifest;
    /// The canonical absolute folder that holds the manifest.
    std::filesystem::path folder;
    /// "sha256:" and the digest of the manifest file's bytes.
    std::string digest;
};

/// Parses the manifest JSON strictly (unknown or repeated keys refused); no content checks.
Result<ReferenceManifest> parse_reference_manifest(std::string_view bytes);

/// Reads, parses and checks the manifest at `path` (as the user typed it).
Result<LoadedManifest> load_reference_manifest(const std::string& path);

/// The canonical path of an entry's sample, which must exist below `folder`.
Result<std::filesystem::path> resolve_sample_path(const std::filesystem::path& folder,
                                                  const std::string& audio);

/// Fails unless the samples add up to at least 20 minutes.
Status check_minimum_duration(double total_seconds);

/// True when `path` is `folder` or lies below it, compared component by component.
bool is_same_or_below(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tsl::benchmark
