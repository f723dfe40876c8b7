/*
 * Compares two benchmark run reports with fixed thresholds and produces one verdict.
 * judge_run_reports pushes one gate after another, each holding the figures of both runs and
 * whether both met the requirement, and then finishes the verdict. run_benchmark_qualify wraps
 * this with reading the reports, writing the verdict and turning a failed verdict into an error.
 * Gates do not stop at the first failure, so the verdict covers the later ones too.
 */
#include "benchmark/qualification.h"

#include "common/atomic_file.h"
#include "common/log.h"

#include <fmt/format.h>

#include <array>
#include <functional>

namespace tsl::benchmark {
namespace {

// A threshold on an optional figure: an absent value, or one that is not a number, fails.
bool at_most(const std::optional<double>& value, double bound) {
    // The bound itself passes. An empty optional stops at the first operand, so it is never
    // dereferenced.
    return value && *value <= bound;
}
bool at_least(const std::optional<double>& value, double bound) {
    return value && *value >= bound;
}

using Runs = std::array<const BenchmarkReport*, 2>;

// A gate over one optional real per run: the array of both, passing when both meet `meets`.
void push_real_gate(QualificationVerdict& verdict, const Runs& runs, std::string criterion,
                    std::string requirement,
                    const std::function<std::optional<double>(const BenchmarkReport&)>& figure,
                    const std::function<bool(const std::optional<double>&)>& meets) {
    std::vector<GateValue> actual;
    bool passed = true;
    for (const auto* run : runs) {
        const auto value = figure(*run);
        actual.push_back(GateValue::of_optional_real(value));
        // One failing run is enough, and a later good run cannot turn the result back. With a
        // bound of 0.105, runs of 0.10 and 0.11 are both recorded and the gate fails.
        passed = meets(value) && passed;
    }
    push_gate(verdict, std::move(criterion), std::move(requirement),
              GateValue::array(std::move(actual)), passed);
}

// Covers only the settings of a run. Measured figures are left out because they may differ between
// runs; the manifest and the quality fingerprint are compared separately in the repeatability
// gate.
bool same_configuration(const BenchmarkReport& a, const BenchmarkReport& b) {
    return a.engine == b.engine && a.language == b.language && a.model == b.model &&
           a.decoder == b.decoder && a.context_carry_over == b.context_carry_over &&
           a.vad == b.vad && a.vad_config == b.vad_config;
}

}  // namespace

QualificationVerdict judge_run_reports(const RunReport& first, const RunReport& second) {
    const BenchmarkReport& one = first.report;
    const BenchmarkReport& two = second.report;
    const Runs runs = {&one, &two};

    QualificationVerdict verdict;
    // The engine and manifest digest come from the first report alone. The repeatability gate is
    // what shows whether the second report agrees with them.
    verdict.candidate = one.engine;
    verdict.reference_manifest_sha256 = one.reference_manifest_sha256;
    verdict.run_report_sha256 = {first.file_digest, second.file_digest};
    verdict.quality_fingerprints = {one.quality_fingerprint, two.quality_fingerprint};

    // The inner lambda captures the bound by value, because it is called after this outer one has
    // returned.
    const auto upper = [](double bound) {
        return [bound](const std::optional<double>& v) { return at_most(v, bound); };
    };
    const auto lower = [](double bound) {
        return [bound](const std::optional<double>& v) { return at_least(v, bound); };
    };
    push_real_gate(
        verdict, runs, "aggregate_wer", "each run <= 0.105",
        [](const BenchmarkReport& r) { return std::optional(r.wer); }, upper(0.105));
    push_real_gate(
        verdict, runs, "aggregate_cer", "each run <= 0.075",
        [](const BenchmarkReport& r) { return std::optional(r.cer); }, upper(0.075));
    push_real_gate(
        verdict, runs, "aggregate_word_drop", "each run <= 0.03",
        [](const BenchmarkReport& r) { return std::optional(r.word_drop_rate); }, upper(0.03));
    // A slice figure may be absent, and at_most treats that as a failure, so a report without the
    // slice cannot pass by omission.
    push_real_gate(
        verdict, runs, "user_wer", "each run <= 0.15",
        [](const BenchmarkReport& r) { return slice_wer(r, "user"); }, upper(0.15));
    push_real_gate(
        verdict, runs, "other_wer", "each run <= 0.15",
        [](const BenchmarkReport& r) { return slice_wer(r, "other"); }, upper(0.15));
    // Recall is better when higher, so this gate uses the lower bound; exactly 0.80 passes.
    push_real_gate(
        verdict, runs, "user_critical_term_recall", "each run >= 0.80",
        [](const BenchmarkReport& r) { return slice_critical_term_recall(r, "user"); },
        lower(0.80));
    push_real_gate(
        verdict, runs, "other_critical_term_recall", "each run >= 0.80",
        [](const BenchmarkReport& r) { return slice_critical_term_recall(r, "other"); },
        lower(0.80));

    {
        std::vector<GateValue> actual;
        bool passed = true;
        for (const auto* run : runs) {
            const auto figures = no_speech_figures(*run);
            actual.push_back(no_speech_gate_actual(figures));
            // The count of controls must be exactly 2: zero hallucinated words would mean nothing
            // in a run without controls. Figures are tested for presence before use, and the
            // actual value was stored above whether or not the run passes.
            passed = passed && figures && figures->entries == 2 && figures->hallucinated_words == 0;
        }
        push_gate(verdict, "no_speech", "each run has exactly 2 controls and 0 hallucinated words",
                  GateValue::array(std::move(actual)), passed);
    }
    {
        std::vector<GateValue> actual;
        bool passed = true;
        for (const auto* run : runs) {
            const auto figures = quiet_onset_figures(*run);
            actual.push_back(quiet_onset_gate_actual(figures));
            // Both numbers are pinned, so 3 hits out of 4 checks fail just as 2 out of 3 do.
            passed = passed && figures.checks == 3 && figures.hits == 3;
        }
        push_gate(verdict, "quiet_onset", "each run retains 3 of 3 first words",
                  GateValue::array(std::move(actual)), passed);
    }
    {
        std::vector<GateValue> actual;
        bool passed = true;
        for (const auto* run : runs) {
            const auto figures = short_interjection_figures(*run);
            actual.push_back(short_interjection_gate_actual(figures));
            // Hitting both terms is not enough: a run with 2 of 2 hits and one deleted reference
            // word still fails.
            passed = passed && figures && figures->critical_terms == 2 &&
                     figures->critical_term_hits == 2 && figures->reference_word_deletions == 0;
        }
        push_gate(verdict, "short_interjections",
                  "each run retains 2 of 2 critical terms with 0 reference-word deletions",
                  GateValue::array(std::move(actual)), passed);
    }
    {
        // Kept as three separate flags so the verdict shows which comparison failed, while the
        // gate needs them all.
        const bool configuration = same_configuration(one, two);
        const bool manifest = one.reference_manifest_sha256 == two.reference_manifest_sha256;
        const bool quality = one.quality_fingerprint == two.quality_fingerprint;
        push_gate(
            verdict, "repeatability",
            "same candidate/configuration and manifest; identical non-timing quality "
            "evidence and hypothesis fingerprints",
            GateValue::object({{"configurationMatch", GateValue::of_flag(configuration)},
                               {"manifestMatch", GateValue::of_flag(manifest)},
                               {"qualityFingerprintMatch", GateValue::of_flag(quality)},
                               {"qualityFingerprints",
                                GateValue::array({GateValue::of_text(one.quality_fingerprint),
                                                  GateValue::of_text(two.quality_fingerprint)})}}),
            configuration && manifest && quality);
    }
    // Speed is judged against a bound for each run and takes no part in the repeatability
    // comparison, so two runs may differ in it and still pass.
    push_real_gate(
        verdict, runs, "real_time_factor", "each run <= 0.15",
        [](const BenchmarkReport& r) { return std::optional(r.real_time_factor); }, upper(0.15));

    // Called after the last gate has been pushed; run_benchmark_qualify reads verdict.passed from
    // the finished verdict.
    finish_verdict(verdict);
    return verdict;
}

// An error can mean an unreadable report, a failed write or a failed gate; success means the
// verdict passed and was handed to its output.
Status run_benchmark_qualify(const std::string& first_path, const std::string& second_path,
                             const std::optional<std::string>& output_path) {
    auto first = read_run_report(first_path);
    if (!first) {
        return fail(std::move(first).error());
    }
    auto second = read_run_report(second_path);
    if (!second) {
        return fail(std::move(second).error());
    }
    const QualificationVerdict verdict = judge_run_reports(*first, *second);
    // The added line break also guarantees that the text is not empty, so the size minus one below
    // cannot wrap around.
    const std::string text = verdict_pretty_text(verdict) + "\n";
    if (!output_path) {
        // The sink adds the final line break itself.
        log::write(log::Stream::Out, std::string_view(text).substr(0, text.size() - 1));
    } else {
        if (auto written = write_file_atomically(*output_path, text, TemporaryName::Unique);
            !written) {
            // A failed write returns before the gates are looked at, so it hides a failed verdict.
            return fail(std::move(written).error().context(
                fmt::format("writing qualification verdict '{}'", *output_path)));
        }
        log::info("wrote local qualification verdict to {}", *output_path);
    }
    // Checked after the output step, so a candidate that fails still leaves its full verdict
    // behind for inspection.
    if (!verdict.passed) {
        return fail(
            fmt::format("local STT candidate '{}' failed one or more binding qualification gates",
                        verdict.candidate));
    }
    return {};
}

}  // namespace tsl::benchmark
