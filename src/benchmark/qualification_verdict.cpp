/*
 * Collects gate outcomes into a verdict and writes that verdict as JSON text. The figure functions
 * pull numbers out of a BenchmarkReport through find_slice or its run-wide counts, and the
 * matching gate_actual functions shape them into GateValue trees. Gates enter through push_gate in
 * the order they will be written, and finish_verdict then folds their outcomes into the overall
 * flag. It has to run after the last push_gate and before verdict_pretty_text, which writes the
 * stored flag as it stands.
 */
#include "benchmark/qualification_verdict.h"

#include "benchmark/report_json.h"
#include "common/json_writer.h"

#include <algorithm>

namespace tsl::benchmark {
namespace {

// Reads only the field that `kind` selects; the others keep their defaults. Arrays and objects
// recurse, so a value may nest to any depth. The switch has no default branch: a new Kind without
// a case here would write nothing after a key already sent to the writer.
void write_gate_value(JsonWriter& w, const GateValue& value) {
    switch (value.kind) {
        case GateValue::Kind::Null:
            w.null();
            return;
        case GateValue::Kind::Flag:
            w.boolean(value.flag);
            return;
        case GateValue::Kind::Count:
            w.u64(value.count);
            return;
        case GateValue::Kind::Real:
            write_real(w, value.real);
            return;
        case GateValue::Kind::Text:
            w.string(value.text);
            return;
        case GateValue::Kind::Array:
            w.array([&] {
                for (const auto& item : value.items) {
                    write_gate_value(w, item);
                }
            });
            return;
        case GateValue::Kind::Object:
            w.object([&] {
                // Members go out in stored order with no sorting here, so the key order rests on
                // GateValue::object having built the list.
                for (const auto& member : value.members) {
                    w.key(member.key);
                    write_gate_value(w, member.value);
                }
            });
            return;
    }
}

}  // namespace

// Relies on `kind` defaulting to Null in the struct.
GateValue GateValue::null() {
    return GateValue{};
}

GateValue GateValue::of_flag(bool value) {
    GateValue out;
    out.kind = Kind::Flag;
    out.flag = value;
    return out;
}

GateValue GateValue::of_count(std::uint64_t value) {
    GateValue out;
    out.kind = Kind::Count;
    out.count = value;
    return out;
}

GateValue GateValue::of_real(double value) {
    GateValue out;
    out.kind = Kind::Real;
    out.real = value;
    return out;
}

// An absent rate stays visible as null in the verdict and is not turned into 0.0, which would read
// as a measured result.
GateValue GateValue::of_optional_real(const std::optional<double>& value) {
    return value ? of_real(*value) : null();
}

GateValue GateValue::of_text(std::string value) {
    GateValue out;
    out.kind = Kind::Text;
    out.text = std::move(value);
    return out;
}

GateValue GateValue::array(std::vector<GateValue> items) {
    GateValue out;
    out.kind = Kind::Array;
    out.items = std::move(items);
    return out;
}

// Taking a map rather than a list does the ordering and also rules out duplicate keys, which the
// writing loop would not notice.
GateValue GateValue::object(std::map<std::string, GateValue> members) {
    GateValue out;
    out.kind = Kind::Object;
    // std::map orders std::string keys by their bytes (char_traits compares as unsigned).
    for (auto& [key, value] : members) {
        // A map's keys are const, so the key is copied while the value can be moved out.
        out.members.push_back(GateMember{key, std::move(value)});
    }
    return out;
}

// The caller decides `passed`; it is not derived from `actual` or `requirement`, so the three must
// be kept in agreement at the call site. The overall flag is left untouched here.
void push_gate(QualificationVerdict& verdict, std::string criterion, std::string requirement,
               GateValue actual, bool passed) {
    verdict.gates.push_back(
        QualificationGate{std::move(criterion), passed, std::move(actual), std::move(requirement)});
}

// Recomputes the flag from scratch, so calling it again after more gates is harmless. With no
// gates at all, all_of yields true.
void finish_verdict(QualificationVerdict& verdict) {
    verdict.passed = std::all_of(verdict.gates.begin(), verdict.gates.end(),
                                 [](const QualificationGate& gate) { return gate.passed; });
}

// The sequence of calls fixes the key order of the document. Each key must be followed at once by
// exactly one value, which is why `actual` is written by a separate call directly after its key.
std::string verdict_pretty_text(const QualificationVerdict& verdict) {
    JsonWriter w(JsonWriter::Layout::Pretty);
    w.object([&] {
        w.key("schemaVersion").u64(verdict.schema_version);
        w.key("candidate").string(verdict.candidate);
        w.key("referenceManifestSha256").string(verdict.reference_manifest_sha256);
        w.key("runReportSha256").array([&] {
            for (const auto& digest : verdict.run_report_sha256) {
                w.string(digest);
            }
        });
        w.key("qualityFingerprints").array([&] {
            for (const auto& fingerprint : verdict.quality_fingerprints) {
                w.string(fingerprint);
            }
        });
        w.key("passed").boolean(verdict.passed);
        w.key("gates").array([&] {
            for (const auto& gate : verdict.gates) {
                w.object([&] {
                    w.key("criterion").string(gate.criterion);
                    w.key("passed").boolean(gate.passed);
                    w.key("actual");
                    write_gate_value(w, gate.actual);
                    w.key("requirement").string(gate.requirement);
                });
            }
        });
    });
    return w.take();
}

// Linear search. The pointer refers into `run.slices`, so it holds only while the report lives and
// that vector is not changed; null means no slice matched.
const SliceReport* find_slice(const BenchmarkReport& run, std::string_view key) {
    for (const auto& slice : run.slices) {
        if (slice.slice == key) {
            return &slice;
        }
    }
    return nullptr;
}

std::optional<double> slice_wer(const BenchmarkReport& run, std::string_view role) {
    // The joined key is a temporary that lasts to the end of this statement. That is enough, since
    // the returned pointer refers into the report and not into the key.
    const auto* slice = find_slice(run, std::string("speaker:") + std::string(role));
    return slice ? slice->wer : std::nullopt;
}

std::optional<double> slice_critical_term_recall(const BenchmarkReport& run,
                                                 std::string_view role) {
    const auto* slice = find_slice(run, std::string("speaker:") + std::string(role));
    return slice ? slice->critical_term_recall : std::nullopt;
}

// Keeps a run without the slice (nullopt) apart from a run whose slice counted zero hallucinated
// words.
std::optional<NoSpeechFigures> no_speech_figures(const BenchmarkReport& run) {
    const auto* slice = find_slice(run, "scenario:no_speech");
    if (!slice) {
        return std::nullopt;
    }
    return NoSpeechFigures{slice->entries, slice->no_speech_hallucinated_words};
}

GateValue no_speech_gate_actual(const std::optional<NoSpeechFigures>& figures) {
    if (!figures) {
        return GateValue::null();
    }
    return GateValue::object(
        {{"entries", GateValue::of_count(figures->entries)},
         {"hallucinatedWords", GateValue::of_count(figures->hallucinated_words)}});
}

// Taken from run-wide counters rather than from a slice, so there is no absent case and no
// optional.
QuietOnsetFigures quiet_onset_figures(const BenchmarkReport& run) {
    return QuietOnsetFigures{run.quiet_onset_first_word_checks, run.quiet_onset_first_word_hits};
}

GateValue quiet_onset_gate_actual(const QuietOnsetFigures& figures) {
    return GateValue::object({{"checks", GateValue::of_count(figures.checks)},
                              {"hits", GateValue::of_count(figures.hits)}});
}

std::optional<ShortInterjectionFigures> short_interjection_figures(const BenchmarkReport& run) {
    const auto* slice = find_slice(run, "scenario:short_interjection");
    if (!slice) {
        return std::nullopt;
    }
    // The initialisers follow the struct's declaration order: terms, hits, deletions. All three
    // are counts, so a swapped pair would still compile.
    return ShortInterjectionFigures{slice->critical_terms, slice->critical_term_hits,
                                    slice->word_edits.deletions};
}

GateValue short_interjection_gate_actual(const std::optional<ShortInterjectionFigures>& figures) {
    if (!figures) {
        return GateValue::null();
    }
    // The written order differs from the order here: after the shared "criticalTerm", 'H' sorts
    // before 's' by byte, so criticalTermHits comes before criticalTerms.
    return GateValue::object(
        {{"criticalTerms", GateValue::of_count(figures->critical_terms)},
         {"criticalTermHits", GateValue::of_count(figures->critical_term_hits)},
         {"referenceWordDeletions", GateValue::of_count(figures->reference_word_deletions)}});
}

}  // namespace tsl::benchmark
