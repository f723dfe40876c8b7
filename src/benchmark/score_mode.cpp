/*
 * Scores transcripts made by another engine against a reference manifest. The manifest, the output
 * path and the hypotheses are checked before the loop, so a bad one ends the run before any audio
 * is loaded. Each manifest entry then claims its text by ID, the decoded audio supplies its
 * length, and the scored entries collect in one ReportInputs from which the report is built. The
 * first failure ends the run, and the report is written only as the last step.
 */
#include "benchmark/score_mode.h"

#include "audio/audio_file_loader.h"
#include "benchmark/external_hypotheses.h"
#include "benchmark/reference_manifest.h"
#include "benchmark/report_assembly.h"
#include "benchmark/transcript_normalization.h"

#include <fmt/format.h>

namespace tsl::benchmark {

Status run_benchmark_score(const std::string& manifest_path, const std::string& hypotheses_path,
                           const std::optional<std::string>& output_path) {
    auto loaded = load_reference_manifest(manifest_path);
    if (!loaded) {
        return tl::unexpected(std::move(loaded).error());
    }
    auto output_file = resolve_report_output(output_path, loaded->folder);
    if (!output_file) {
        return tl::unexpected(std::move(output_file).error());
    }
    auto hypotheses = read_external_hypotheses(hypotheses_path, *loaded);
    if (!hypotheses) {
        return tl::unexpected(std::move(hypotheses).error());
    }
    ReportInputs inputs;
    double total_seconds = 0.0;
    for (const auto& entry : loaded->manifest.entries) {
        auto found = hypotheses->texts.find(entry.id);
        if (found == hypotheses->texts.end()) {
            return fail(fmt::format("external hypotheses are missing ID '{}'", entry.id));
        }
        // The text is moved out first because the erase destroys the map node it lives in. Erasing
        // every claimed ID means that whatever remains after the loop belongs to no manifest
        // entry.
        const std::string text = std::move(found->second);
        hypotheses->texts.erase(found);
        auto sample = resolve_sample_path(loaded->folder, entry.audio);
        if (!sample) {
            return tl::unexpected(std::move(sample).error());
        }
        auto samples = audio::load_audio_file(*sample);
        if (!samples) {
            return tl::unexpected(std::move(samples).error());
        }
        // A blank text is still scored against its entry but counts as zero emitted utterances.
        // The processing time is known only for the whole run and is set on the inputs below.
        const std::uint64_t emitted = is_blank(text) ? 0 : 1;
        auto scored = score_utterance(entry, text, samples->size(), 0.0, emitted, {});
        total_seconds += scored.report.audio_seconds;
        inputs.utterances.push_back(std::move(scored));
    }
    // Only the first leftover ID in the map's order is named, even when several are unknown.
    if (!hypotheses->texts.empty()) {
        return fail(fmt::format("external hypotheses contain unknown ID '{}'",
                                hypotheses->texts.begin()->first));
    }
    // The total comes from the decoded samples, so this check has to wait until every entry has
    // been loaded.
    if (auto long_enough = check_minimum_duration(total_seconds); !long_enough) {
        return long_enough;
    }
    const auto& external = hypotheses->hypotheses;
    inputs.engine = external.engine;
    inputs.language = loaded->manifest.language;
    inputs.model = external.model;
    inputs.manifest_digest = loaded->digest;
    inputs.decoder = external.configuration;
    inputs.context_carry_over = false;
    inputs.vad = std::string(kExternalVadLabel);
    inputs.processing_seconds = external.processing_seconds;
    auto report = build_benchmark_report(std::move(inputs));
    if (!report) {
        return tl::unexpected(std::move(report).error());
    }
    return write_benchmark_report(*report, *output_file);
}

}  // namespace tsl::benchmark
