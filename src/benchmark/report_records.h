#pragma once
// The records of a benchmark run report (schema version 3): what one measurement of a
// speech-to-text candidate against a reference set found, per utterance, per slice and for the
// whole set. Plain values; the JSON forms are in report_json.h.
#include "common/error.h"
#include "stt/engine.h"
#include "vad/vad_config.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::benchmark {

using stt::Speaker;

/// How a sample was obtained; forms a "source:" slice.
enum class SampleSource : std::uint8_t { Corpus = 0, Controlled = 1, DevicePath = 2 };

/// What a sample tests; forms a "scenario:" slice.
enum class Scenario : std::uint8_t {
    General = 0,
    DeviceSupport = 1,
    QuietOnset = 2,
    ShortInterjection = 3,
    ConstantNoise = 4,
    NoSpeech = 5,
};

/// The serialised names, indexed by the enumerators' values.
inline constexpr std::array<std::string_view, 2> kSpeakerNames = {"user", "other"};
inline constexpr std::array<std::string_view, 3> kSampleSourceNames = {"corpus", "controlled",
                                                                       "device_path"};
inline constexpr std::array<std::string_view, 6> kScenarioNames = {
    "general",        "device_support", "quiet_onset", "short_interjection",
    "constant_noise", "no_speech"};

std::string_view to_string(SampleSource source);
std::string_view to_string(Scenario scenario);
/// "user" or "other".
std::string_view serialised_name(Speaker speaker);
/// "User" or "Other": how messages name a speaker.
std::string_view display_name(Speaker speaker);
/// "General", "DeviceSupport", "QuietOnset", ...: how messages name a scenario.
std::string_view display_name(Scenario scenario);

/// Edits of one alignment (or sums of several); their sum is the edit distance.
struct EditCounts {
    std::uint64_t substitutions = 0;
    std::uint64_t deletions = 0;
    std::uint64_t insertions = 0;

    std::uint64_t total() const { return substitutions + deletions + insertions; }
    EditCounts& operator+=(const EditCounts& other) {
        substitutions += other.substitutions;
        deletions += other.deletions;
        insertions += other.insertions;
        return *this;
    }
    bool operator==(const EditCounts&) const = default;
    /// Reads a document holding this record alone (report_json.cpp).
    static Result<EditCounts> deserialize(std::string_view bytes);
};

/// The segment timing of one entry, or of the whole run; an optional value is absent when there
/// was no segment of its kind.
struct SegmentTimingSummary {
    std::optional<std::uint64_t> min_segment_ms;
    std::optional<std::uint64_t> max_segment_ms;
    std::optional<double> max_segment_processing_seconds;
    std::optional<std::uint64_t> max_vad_release_delay_ms;
    std::optional<double> max_pause_to_final_seconds;
    std::optional<std::uint64_t> max_pause_segment_ms;
    std::optional<double> max_cap_to_final_seconds;
    std::optional<std::uint64_t> max_cap_segment_ms;
    std::optional<double> max_end_of_input_to_final_seconds;
    std::optional<std::uint64_t> max_end_of_input_segment_ms;
    std::uint64_t pause_segments = 0;
    std::uint64_t cap_segments = 0;
    std::uint64_t end_of_input_segments = 0;

    bool operator==(const SegmentTimingSummary&) const = default;
};

/// Run-wide timing figures: six of the run's own, then the segment timing over all entries.
struct LatencySummary {
    std::uint64_t segments = 0;
    std::uint64_t partial_events = 0;
    std::uint64_t final_events = 0;
    std::uint64_t first_partial_segments = 0;
    std::optional<double> first_partial_seconds;
    double final_processing_seconds = 0.0;
    SegmentTimingSummary timing;

    bool operator==(const LatencySummary&) const = default;
    /// Reads a document holding this record alone (report_json.cpp).
    static Result<LatencySummary> deserialize(std::string_view bytes);
};

/// The result of one manifest entry.
struct UtteranceReport {
    std::string id;
    Speaker speaker = Speaker::User;
    SampleSource source = SampleSource::Corpus;
    Scenario scenario = Scenario::General;
    double audio_seconds = 0.0;
    double processing_seconds = 0.0;
    std::uint64_t emitted_utterances = 0;
    SegmentTimingSummary timing;
    std::uint64_t reference_words = 0;
    std::uint64_t hypothesis_words = 0;
    EditCounts word_edits;
    std::uint64_t critical_terms = 0;
    std::uint64_t critical_term_hits = 0;
    /// Only for a "quiet_onset" entry: whether the first word was kept.
    std::optional<bool> quiet_onset_first_word_retained;
    std::uint64_t no_speech_hallucinated_words = 0;
    /// "fnv1a64:" and 16 lower-case hexadecimal digits of the normalised hypothesis.
    std::string hypothesis_fingerprint;

    bool operator==(const UtteranceReport&) const = default;
    /// Reads a document holding this record alone (report_json.cpp).
    static Result<UtteranceReport> deserialize(std::string_view bytes);
};

/// The figures of one slice ("speaker:user", "scenario:no_speech", ...); a rate is absent when
/// its denominator is zero.
struct SliceReport {
    std::string slice;
    std::uint64_t entries = 0;
    std::uint64_t reference_words = 0;
    EditCounts word_edits;
    std::optional<double> wer;
    std::optional<double> word_drop_rate;
    std::uint64_t critical_terms = 0;
    std::uint64_t critical_term_hits = 0;
    std::optional<double> critical_term_recall;
    std::uint64_t no_speech_hallucinated_words = 0;
    std::uint64_t quiet_onset_first_word_checks = 0;
    std::uint64_t quiet_onset_first_word_hits = 0;

    bool operator==(const SliceReport&) const = default;
    /// Reads a document holding this record alone (report_json.cpp).
    static Result<SliceReport> deserialize(std::string_view bytes);
};

inline constexpr std::uint32_t kReportSchemaVersion = 3;
inline constexpr std::string_view kLiveTimingMethod =
    "isolated-segment-unpaced-v2; partial=adapter-return elapsed; final=VAD-release-delay+decode "
    "estimate; excludes capture/queueing";
inline constexpr std::string_view kExternalTimingMethod =
    "external-processing-only; no live latency measured";

/// The report document; the JSON keys follow the members' order.
struct BenchmarkReport {
    std::uint32_t schema_version = kReportSchemaVersion;
    std::string engine;
    std::string language;
    std::string model;
    std::string reference_manifest_sha256;
    std::string decoder;
    bool context_carry_over = false;
    std::string vad;
    vad::VadConfig vad_config;
    LatencySummary latency;
    /// Left out of the document when absent.
    std::optional<std::string> timing_method;
    double reference_seconds = 0.0;
    double processing_seconds = 0.0;
    double real_time_factor = 0.0;
    double wer = 0.0;
    double cer = 0.0;
    double word_drop_rate = 0.0;
    EditCounts word_edits;
    EditCounts character_edits;
    std::uint64_t reference_words = 0;
    std::uint64_t reference_characters = 0;
    std::uint64_t critical_terms = 0;
    std::uint64_t critical_term_hits = 0;
    std::optional<double> critical_term_recall;
    std::uint64_t no_speech_hallucinated_words = 0;
    std::uint64_t quiet_onset_first_word_checks = 0;
    std::uint64_t quiet_onset_first_word_hits = 0;
    std::vector<SliceReport> slices;
    std::vector<UtteranceReport> utterances;
    std::string quality_fingerprint;

    bool operator==(const BenchmarkReport&) const = default;
    /// Reads a document holding this record alone (report_json.cpp).
    static Result<BenchmarkReport> deserialize(std::string_view bytes);
};

}  // namespace tsl::benchmark
