/*
 * Adds up scored utterances into one report, derives its rates, and gives it a fingerprint that
 * ignores how long the run took. The totals come first, then slices and rates, and the fingerprint
 * last, since it covers what was filled in before. Reading a report back decodes it, recomputes
 * the fingerprint with the same function and checks that the timing values agree with each other.
 * The output path is resolved separately, so that a caller can have it refused before the work
 * starts.
 */
#include "benchmark/report_assembly.h"

#include "benchmark/digest.h"
#include "benchmark/private_output.h"
#include "benchmark/report_json.h"
#include "benchmark/slices.h"
#include "common/bounded_file_read.h"
#include "common/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tsl::benchmark {
namespace {

// A zero denominator gives 0.0 instead of a division by zero, for example when no entry has
// reference words.
double guarded_rate(std::uint64_t numerator, std::uint64_t denominator) {
    return denominator == 0 ? 0.0
                            : static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Clears measured delays and the segment lengths tied to them. The overall shortest and longest
// segment and the three segment counts stay, so they still affect the fingerprint.
void clear_timing(SegmentTimingSummary& t) {
    t.max_segment_processing_seconds.reset();
    t.max_vad_release_delay_ms.reset();
    t.max_pause_to_final_seconds.reset();
    t.max_pause_segment_ms.reset();
    t.max_cap_to_final_seconds.reset();
    t.max_cap_segment_ms.reset();
    t.max_end_of_input_to_final_seconds.reset();
    t.max_end_of_input_segment_ms.reset();
}

}  // namespace

Result<BenchmarkReport> build_benchmark_report(ReportInputs inputs) {
    BenchmarkReport report;
    report.schema_version = kReportSchemaVersion;
    report.engine = std::move(inputs.engine);
    report.language = std::move(inputs.language);
    report.model = std::move(inputs.model);
    report.reference_manifest_sha256 = std::move(inputs.manifest_digest);
    report.decoder = std::move(inputs.decoder);
    report.context_carry_over = inputs.context_carry_over;
    // Must run before the next statement moves inputs.vad away.
    report.timing_method =
        std::string(inputs.vad == kExternalVadLabel ? kExternalTimingMethod : kLiveTimingMethod);
    report.vad = std::move(inputs.vad);
    report.vad_config = inputs.vad_config;
    report.latency = inputs.latency;
    report.processing_seconds = inputs.processing_seconds;

    report.utterances.reserve(inputs.utterances.size());
    for (auto& scored : inputs.utterances) {
        // The reference is valid for reading only until scored.report is moved at the end of the
        // loop body, so all sums come first.
        const UtteranceReport& u = scored.report;
        report.reference_seconds += u.audio_seconds;
        report.word_edits += u.word_edits;
        report.character_edits += scored.character_edits;
        report.reference_words += u.reference_words;
        report.reference_characters += scored.reference_characters;
        report.critical_terms += u.critical_terms;
        report.critical_term_hits += u.critical_term_hits;
        report.no_speech_hallucinated_words += u.no_speech_hallucinated_words;
        // A present value means the check applied, and its content is the result: true, false and
        // absent together give 2 checks and 1 hit.
        if (u.quiet_onset_first_word_retained) {
            ++report.quiet_onset_first_word_checks;
            report.quiet_onset_first_word_hits += *u.quiet_onset_first_word_retained ? 1 : 0;
        }
        report.utterances.push_back(std::move(scored.report));
    }
    SliceMap slices;
    for (const auto& u : report.utterances) {
        file_in_slices(slices, u);
    }
    report.slices = build_slice_reports(std::move(slices));

    // The lower bound keeps a set of zero length from dividing by zero. 300 s of processing for
    // 1200 s of audio gives 0.25.
    report.real_time_factor =
        report.processing_seconds /
        std::max(report.reference_seconds, std::numeric_limits<double>::min());
    // Rates are pooled over the totals, not averaged per utterance: 1 edit in 2 words and 1 in 18
    // give 2/20 = 0.1. Insertions can push the result above 1.
    report.wer = guarded_rate(report.word_edits.total(), report.reference_words);
    report.cer = guarded_rate(report.character_edits.total(), report.reference_characters);
    report.word_drop_rate = guarded_rate(report.word_edits.deletions, report.reference_words);
    // Without critical terms the recall stays unset, which keeps "nothing to find" apart from a
    // recall of 0.
    if (report.critical_terms > 0) {
        report.critical_term_recall = static_cast<double>(report.critical_term_hits) /
                                      static_cast<double>(report.critical_terms);
    }
    auto fingerprint = quality_fingerprint(report);
    if (!fingerprint) {
        return tl::unexpected(std::move(fingerprint).error());
    }
    report.quality_fingerprint = std::move(*fingerprint);
    return report;
}

Result<std::string> quality_fingerprint(const BenchmarkReport& report) {
    // Works on a copy, so the caller's report keeps its timing values.
    BenchmarkReport copy = report;
    copy.timing_method.reset();
    copy.processing_seconds = 0.0;
    copy.real_time_factor = 0.0;
    // The digest cannot cover itself, and a stored value must not change the recomputed one.
    copy.quality_fingerprint.clear();
    copy.latency.final_processing_seconds = 0.0;
    copy.latency.first_partial_seconds.reset();
    clear_timing(copy.latency.timing);
    // Slices need no such step, because they carry no timing values. Audio lengths stay, as they
    // describe the input.
    for (auto& u : copy.utterances) {
        u.processing_seconds = 0.0;
        clear_timing(u.timing);
    }
    // Reading the text back and writing it again makes the digest depend only on what the
    // document can hold, whether the report came from memory or from a file.
    auto reread = BenchmarkReport::deserialize(serialize_benchmark_report(copy));
    if (!reread) {
        return tl::unexpected(std::move(reread).error());
    }
    return sha256_tagged(serialize_benchmark_report(*reread));
}

Result<std::optional<std::filesystem::path>> resolve_report_output(
    const std::optional<std::string>& output_path, const std::filesystem::path& folder) {
    if (!output_path) {
        return std::optional<std::filesystem::path>();
    }
    auto resolved = resolve_private_file_output(folder, *output_path);
    if (!resolved) {
        return tl::unexpected(std::move(resolved).error());
    }
    return std::optional(std::move(*resolved));
}

Status write_benchmark_report(const BenchmarkReport& report,
                              const std::optional<std::filesystem::path>& output_file) {
    const std::string text = benchmark_report_pretty_text(report) + "\n";
    // The text ends in one line break, which the file keeps and the log sink would double.
    if (!output_file) {
        // The sink adds the final line break itself.
        log::write(log::Stream::Out, std::string_view(text).substr(0, text.size() - 1));
        return {};
    }
    if (auto written = write_private_file(*output_file, text); !written) {
        return fail(std::move(written).error().context(
            fmt::format("writing report '{}'", output_file->string())));
    }
    log::info("wrote local benchmark report to {}", output_file->string());
    return {};
}

Result<RunReport> read_run_report(const std::string& path) {
    auto bytes = read_file_bytes(path, bounds::kRunReportMiB);
    if (!bytes) {
        return fail(Error(bytes.error().message)
                        .context(fmt::format("reading benchmark report '{}'", path)));
    }
    auto report = BenchmarkReport::deserialize(*bytes);
    if (!report) {
        return fail(
            std::move(report).error().context(fmt::format("parsing benchmark report '{}'", path)));
    }
    if (report->schema_version != kReportSchemaVersion) {
        return fail(fmt::format("unsupported benchmark report schema {}; expected 3",
                                report->schema_version));
    }
    // Replaces the stored value, so a comparison rests on the file's contents and the present
    // rules.
    auto fingerprint = quality_fingerprint(*report);
    if (!fingerprint) {
        return tl::unexpected(std::move(fingerprint).error());
    }
    report->quality_fingerprint = std::move(*fingerprint);
    // The length must be above zero because the next step divides by it.
    const bool valid = std::isfinite(report->reference_seconds) &&
                       report->reference_seconds > 0.0 &&
                       std::isfinite(report->processing_seconds) &&
                       report->processing_seconds >= 0.0 && std::isfinite(report->real_time_factor);
    if (!valid) {
        return fail(fmt::format("benchmark report '{}' has invalid timing values", path));
    }
    // The tolerance is absolute: for 300 s over 1200 s a stored 0.2500000005 passes and 0.26
    // fails.
    bool consistent = std::fabs(report->real_time_factor -
                                report->processing_seconds / report->reference_seconds) <= 1e-9;
    for (const auto& u : report->utterances) {
        consistent =
            consistent && std::isfinite(u.processing_seconds) && u.processing_seconds >= 0.0;
    }
    if (!consistent) {
        return fail(fmt::format("benchmark report '{}' has inconsistent timing values", path));
    }
    // Unlike the fingerprint, this digest changes with timing values and layout too.
    return RunReport{std::move(*report), sha256_tagged(*bytes)};
}

}  // namespace tsl::benchmark
