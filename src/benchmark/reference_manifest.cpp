/*
 * Turns a manifest file into a checked description of a reference set and maps its sample names to
 * real files. Loading runs in a fixed order: bounded read, strict decoding, content checks, then
 * the canonical folder and a digest of the bytes that were decoded. The canonical folder is then
 * the base for resolving samples, because the containment test compares path components only and
 * expects links and ".." to be gone already. Failures come back as error values, and nothing is
 * kept between calls.
 */
#include "benchmark/reference_manifest.h"

#include "benchmark/digest.h"
#include "benchmark/record_reader.h"
#include "benchmark/report_json.h"
#include "benchmark/transcript_normalization.h"
#include "benchmark/word_runs.h"
#include "common/bounded_file_read.h"

#include <fmt/format.h>

#include <iterator>
#include <set>
#include <unordered_set>
#include <system_error>

namespace tsl::benchmark {

// A key marked false may be absent, and the member then keeps its default: source stays Corpus and
// critical_terms stays empty.
Status read_value(ExchangeCursor& in, ReferenceEntry& out) {
    const FieldSpec fields[] = {
        field("id", out.id),
        field("audio", out.audio),
        field("speaker", out.speaker),
        field("source", out.source, false),
        field("scenario", out.scenario),
        field("reference", out.reference),
        field("critical_terms", out.critical_terms, false),
    };
    return read_record(in, {.name = "struct ReferenceEntry", .refuse_unknown = true}, fields);
}

// The version is only decoded here. A manifest with version 7 parses, and check_manifest is what
// refuses it.
Status read_value(ExchangeCursor& in, ReferenceManifest& out) {
    const FieldSpec fields[] = {
        field("version", out.version),
        field("language", out.language),
        field("entries", out.entries),
    };
    return read_record(in, {.name = "struct ReferenceManifest", .refuse_unknown = true}, fields);
}

namespace {

std::string system_text(const std::error_code& code) {
    return code.message();
}

// The content checks, in the order the manifest's rules are listed.
Status check_manifest(const ReferenceManifest& manifest) {
    if (manifest.version != 1 && manifest.version != 2) {
        return fail(
            fmt::format("unsupported manifest version {}; expected 1 or 2", manifest.version));
    }
    if (manifest.language != "de") {
        return fail(fmt::format("reference language must be 'de', got '{}'", manifest.language));
    }
    if (manifest.entries.empty()) {
        return fail("reference manifest has no entries");
    }
    // The views point into manifest.entries, which stays unchanged while the set lives.
    std::set<std::string_view> ids;
    // Both arrays are indexed by enumerator value, so a new speaker needs a larger array, and each
    // scenario needs its entry in kScenarioNames.
    bool speakers[2] = {false, false};
    bool scenarios[kScenarioNames.size()] = {};
    for (const auto& entry : manifest.entries) {
        if (is_blank(entry.id) || !ids.insert(entry.id).second) {
            return fail(
                fmt::format("reference entry IDs must be non-empty and unique: '{}'", entry.id));
        }
        // The file system would read the path only up to the NUL: another file.
        if (entry.audio.find('\0') != std::string::npos) {
            return fail(fmt::format("reference entry '{}' has a sample path with an embedded NUL",
                                    entry.id));
        }
        const bool no_speech = entry.scenario == Scenario::NoSpeech;
        if (!no_speech && is_blank(entry.reference)) {
            return fail(fmt::format("reference entry '{}' has no ground truth", entry.id));
        }
        if (no_speech && !is_blank(entry.reference)) {
            return fail(fmt::format("no-speech entry '{}' must have an empty reference", entry.id));
        }
        // Reference and terms are compared as normalized words. The arrays terms.words,
        // terms.normalized and present all share the index t of critical_terms.
        const std::string reference = normalize_transcript(entry.reference);
        const auto reference_words = split_words(reference);
        const TermRuns terms = term_runs(entry.critical_terms);
        const std::vector<bool> present = runs_present(reference_words, terms.words);
        std::unordered_set<std::string_view> earlier_terms;
        for (std::size_t t = 0; t < entry.critical_terms.size(); ++t) {
            const std::string& term = entry.critical_terms[t];
            // The test looks at the words left after normalization, so a term can be refused here
            // although its typed text is not empty.
            if (terms.words[t].empty()) {
                return fail(
                    fmt::format("reference entry '{}' has an empty critical term", entry.id));
            }
            // Two spellings with the same normalized form count as duplicates. The set is new for
            // each entry, so different entries may share a term.
            if (!earlier_terms.insert(terms.normalized[t]).second) {
                return fail(fmt::format("reference entry '{}' has duplicate critical term '{}'",
                                        entry.id, term));
            }
            if (!present[t]) {
                return fail(fmt::format(
                    "reference entry '{}' critical term '{}' is absent from its ground truth",
                    entry.id, term));
            }
        }
        speakers[static_cast<std::size_t>(entry.speaker)] = true;
        scenarios[static_cast<std::size_t>(entry.scenario)] = true;
    }
    for (const auto speaker : {Speaker::User, Speaker::Other}) {
        if (!speakers[static_cast<std::size_t>(speaker)]) {
            return fail(
                fmt::format("reference set must contain speaker role {}", display_name(speaker)));
        }
    }
    // Only these three scenarios are mandatory; a set without General, DeviceSupport or NoSpeech
    // entries still passes.
    for (const auto scenario :
         {Scenario::QuietOnset, Scenario::ShortInterjection, Scenario::ConstantNoise}) {
        if (!scenarios[static_cast<std::size_t>(scenario)]) {
            return fail(
                fmt::format("reference set must contain scenario {}", display_name(scenario)));
        }
    }
    return {};
}

}  // namespace

// Walks both paths in step, so "/a/bc" is not below "/a/b" although it starts with the same text:
// the component "bc" differs from "b". Nothing is resolved here, so callers pass canonical paths.
bool is_same_or_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // A trailing separator gives an empty last component, which matches anything.
        if (f->empty() && std::next(f) == folder.end()) {
            return true;
        }
        if (p == path.end() || *p != *f) {
            return false;
        }
    }
    return true;
}

Result<ReferenceManifest> parse_reference_manifest(std::string_view bytes) {
    return read_document<ReferenceManifest>(bytes);
}

Result<LoadedManifest> load_reference_manifest(const std::string& path) {
    auto bytes = read_file_bytes(path, bounds::kBenchmarkManifestMiB);
    if (!bytes) {
        return fail(
            Error(bytes.error().message).context(fmt::format("reading manifest '{}'", path)));
    }
    auto manifest = parse_reference_manifest(*bytes);
    if (!manifest) {
        return fail(
            std::move(manifest).error().context(fmt::format("parsing manifest '{}'", path)));
    }
    if (auto checked = check_manifest(*manifest); !checked) {
        return tl::unexpected(std::move(checked).error());
    }
    // A bare file name such as "set.json" has an empty parent, which canonical could not resolve;
    // "." stands for the current folder.
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    std::error_code code;
    auto folder = std::filesystem::canonical(parent, code);
    if (code) {
        return fail(
            Error(system_text(code)).context(fmt::format("resolving manifest folder '{}'", path)));
    }
    // The digest covers the raw bytes, so even a change of whitespace in the manifest gives a new
    // one.
    return LoadedManifest{std::move(*manifest), std::move(folder), sha256_tagged(*bytes)};
}

Result<std::filesystem::path> resolve_sample_path(const std::filesystem::path& folder,
                                                  const std::string& audio) {
    const std::filesystem::path relative(audio);
    // Joining an absolute path to the folder would discard the folder, so this form is refused
    // before the join.
    if (relative.is_absolute()) {
        return fail(fmt::format("sample paths must be relative to the manifest: '{}'", audio));
    }
    std::error_code code;
    // canonical needs an existing target and follows links and "..", so the test below sees where
    // "../x.wav" really leads.
    auto resolved = std::filesystem::canonical(folder / relative, code);
    if (code) {
        return fail(
            Error(system_text(code))
                .context(fmt::format("resolving sample '{}' below '{}'", audio, folder.string())));
    }
    if (!is_same_or_below(resolved, folder)) {
        return fail(fmt::format("sample escapes the private reference-set folder: '{}'", audio));
    }
    return resolved;
}

Status check_minimum_duration(double total_seconds) {
    // 1200 seconds are the 20 minutes of the message. Exactly 1200 passes, while 900 fails and is
    // reported as 15.0 minutes.
    if (total_seconds < 1200.0) {
        return fail(fmt::format("reference set is {:.1f} minutes; requires at least 20.0 minutes",
                                total_seconds / 60.0));
    }
    return {};
}

}  // namespace tsl::benchmark
