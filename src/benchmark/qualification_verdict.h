#pragma once
// The qualification verdict document: the candidate, the two run reports it judged, the gates
// with their requirement, both runs' figures and outcome, and the overall outcome. Written only
// in the pretty layout of the run report; never read back. Plain values and pure functions.
#include "benchmark/report_records.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::benchmark {

struct GateMember;

/// A gate's `actual` figure: null, a flag, a count, a real, a text, an array, or an object whose
/// keys are kept in ascending byte order.
struct GateValue {
    enum class Kind { Null, Flag, Count, Real, Text, Array, Object };
    Kind kind = Kind::Null;
    bool flag = false;
    std::uint64_t count = 0;
    double real = 0.0;
    std::string text;
    std::vector<GateValue> items;
    std::vector<GateMember> members;

    static GateValue null();
    static GateValue of_flag(bool value);
    static GateValue of_count(std::uint64_t value);
    static GateValue of_real(double value);
    static GateValue of_optional_real(const std::optional<double>& value);
    static GateValue of_text(std::string value);
    static GateValue array(std::vector<GateValue> items);
    /// The members in ascending byte order of their keys, whatever order they were given in.
    static GateValue object(std::map<std::string, GateValue> members);
};

struct GateMember {
    std::string key;
    GateValue value;
};

struct QualificationGate {
    std::string criterion;
    bool passed = false;
    GateValue actual;
    std::string requirement;
};

inline constexpr std::uint32_t kVerdictSchemaVersion = 1;

struct QualificationVerdict {
    std::uint32_t schema_version = kVerdictSchemaVersion;
    std::string candidate;
    std::string reference_manifest_sha256;
    /// The "sha256:" digests of the two report files, first run first.
    std::array<std::string, 2> run_report_sha256;
    /// The two reports' recomputed quality fingerprints, first run first.
    std::array<std::string, 2> quality_fingerprints;
    /// Set by finish_verdict: true exactly when every gate passed.
    bool passed = false;
    std::vector<QualificationGate> gates;
};

/// Appends a gate; the written key order is criterion, passed, actual, requirement.
void push_gate(QualificationVerdict& verdict, std::string criterion, std::string requirement,
               GateValue actual, bool passed);
/// Sets `passed` once every gate is in.
void finish_verdict(QualificationVerdict& verdict);

/// The pretty text of the verdict, without the final line break.
std::string verdict_pretty_text(const QualificationVerdict& verdict);

/// The first slice of the run whose key equals `key` byte for byte.
const SliceReport* find_slice(const BenchmarkReport& run, std::string_view key);
/// The `wer` of slice "speaker:<role>"; none without the slice or when its rate is null.
std::optional<double> slice_wer(const BenchmarkReport& run, std::string_view role);
/// The same for `criticalTermRecall`.
std::optional<double> slice_critical_term_recall(const BenchmarkReport& run, std::string_view role);

/// {entries, hallucinatedWords} of slice "scenario:no_speech", or null without it.
struct NoSpeechFigures {
    std::uint64_t entries = 0;
    std::uint64_t hallucinated_words = 0;
};
std::optional<NoSpeechFigures> no_speech_figures(const BenchmarkReport& run);
GateValue no_speech_gate_actual(const std::optional<NoSpeechFigures>& figures);

/// {checks, hits}: the run's quiet-onset counts; never null.
struct QuietOnsetFigures {
    std::uint64_t checks = 0;
    std::uint64_t hits = 0;
};
QuietOnsetFigures quiet_onset_figures(const BenchmarkReport& run);
GateValue quiet_onset_gate_actual(const QuietOnsetFigures& figures);

/// {criticalTermHits, criticalTerms, referenceWordDeletions} of slice
/// "scenario:short_interjection", or null without it.
struct ShortInterjectionFigures {
    std::uint64_t critical_terms = 0;
    std::uint64_t critical_term_hits = 0;
    std::uint64_t reference_word_deletions = 0;
};
std::optional<ShortInterjectionFigures> short_interjection_figures(const BenchmarkReport& run);
GateValue short_interjection_gate_actual(const std::optional<ShortInterjectionFigures>& figures);

}  // namespace tsl::benchmark
