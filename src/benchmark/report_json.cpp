/*
 * Converts benchmark records to JSON and back, with one writer and one field list per record type.
 * Larger records call the writers and readers of the records inside them, down to shared helpers
 * for enums, real numbers and segment timing. Key names and their order matter beyond this code,
 * because the quality fingerprint is a digest of the compact text after a trip through writer and
 * reader. A new member therefore needs an entry in both directions.
 */
#include "benchmark/report_json.h"

#include "vad/vad_config_json.h"
#include "benchmark/real_text.h"

#include <vector>

namespace tsl::benchmark {
namespace {

// Reads a name and casts its index in the table to the enumerator. This holds only while the table
// lists the names in enumerator order, counting from 0. On failure out is left as it was.
template <class E, std::size_t N>
Status read_enum(ExchangeCursor& in, E& out, const std::array<std::string_view, N>& names) {
    auto index = read_variant(in, names);
    if (!index) {
        return tl::unexpected(std::move(index).error());
    }
    out = static_cast<E>(*index);
    return {};
}

// The thirteen segment-timing keys, written inside the latency and every utterance object.
void write_timing(JsonWriter& w, const SegmentTimingSummary& t) {
    // These keys go straight into the object the caller has open, not into a nested one, so they
    // must not clash with the caller's own keys. Each key is written even when its value is
    // absent, which keeps the set of keys the same for every record.
    w.key("minSegmentMs");
    write_optional_count(w, t.min_segment_ms);
    w.key("maxSegmentMs");
    write_optional_count(w, t.max_segment_ms);
    // From here to maxEndOfInputSegmentMs the values are the ones the fingerprint clears; the two
    // before and the three counts after take part in it.
    w.key("maxSegmentProcessingSeconds");
    write_optional_real(w, t.max_segment_processing_seconds);
    w.key("maxVadReleaseDelayMs");
    write_optional_count(w, t.max_vad_release_delay_ms);
    w.key("maxPauseToFinalSeconds");
    write_optional_real(w, t.max_pause_to_final_seconds);
    w.key("maxPauseSegmentMs");
    write_optional_count(w, t.max_pause_segment_ms);
    w.key("maxCapToFinalSeconds");
    write_optional_real(w, t.max_cap_to_final_seconds);
    w.key("maxCapSegmentMs");
    write_optional_count(w, t.max_cap_segment_ms);
    w.key("maxEndOfInputToFinalSeconds");
    write_optional_real(w, t.max_end_of_input_to_final_seconds);
    w.key("maxEndOfInputSegmentMs");
    write_optional_count(w, t.max_end_of_input_segment_ms);
    w.key("pauseSegments").u64(t.pause_segments);
    w.key("capSegments").u64(t.cap_segments);
    w.key("endOfInputSegments").u64(t.end_of_input_segments);
}

// Their readers: every one of them may be absent (none, or 0 for the counts).
void add_timing_fields(std::vector<FieldSpec>& fields, SegmentTimingSummary& t) {
    // The order repeats that of write_timing. It matters for records read by position, where a
    // field inserted in the middle would shift all later ones. The specs refer to members of t, so
    // t must outlive the read.
    fields.push_back(field("minSegmentMs", t.min_segment_ms, false));
    fields.push_back(field("maxSegmentMs", t.max_segment_ms, false));
    fields.push_back(field("maxSegmentProcessingSeconds", t.max_segment_processing_seconds, false));
    fields.push_back(field("maxVadReleaseDelayMs", t.max_vad_release_delay_ms, false));
    fields.push_back(field("maxPauseToFinalSeconds", t.max_pause_to_final_seconds, false));
    fields.push_back(field("maxPauseSegmentMs", t.max_pause_segment_ms, false));
    fields.push_back(field("maxCapToFinalSeconds", t.max_cap_to_final_seconds, false));
    fields.push_back(field("maxCapSegmentMs", t.max_cap_segment_ms, false));
    fields.push_back(
        field("maxEndOfInputToFinalSeconds", t.max_end_of_input_to_final_seconds, false));
    fields.push_back(field("maxEndOfInputSegmentMs", t.max_end_of_input_segment_ms, false));
    fields.push_back(field("pauseSegments", t.pause_segments, false));
    fields.push_back(field("capSegments", t.cap_segments, false));
    fields.push_back(field("endOfInputSegments", t.end_of_input_segments, false));
}

// Both layouts pass through the same write_json, so compact and pretty text hold the same keys and
// values and differ only in spacing.
std::string report_text(const BenchmarkReport& report, JsonWriter::Layout layout) {
    JsonWriter w(layout);
    write_json(w, report);
    return w.take();
}

}  // namespace

// The enumerator value is the index into the table, the reverse of read_enum, so a written name
// reads back as the same enumerator.
std::string_view serialised_name(Speaker speaker) {
    return kSpeakerNames[static_cast<std::size_t>(speaker)];
}

std::string_view to_string(SampleSource source) {
    return kSampleSourceNames[static_cast<std::size_t>(source)];
}

std::string_view to_string(Scenario scenario) {
    return kScenarioNames[static_cast<std::size_t>(scenario)];
}

// Meant for messages, such as the one about a missing speaker role; files use serialised_name.
// Anything other than User reads as "Other", so a third role would need its own case.
std::string_view display_name(Speaker speaker) {
    return speaker == Speaker::User ? "User" : "Other";
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new scenario here.
std::string_view display_name(Scenario scenario) {
    switch (scenario) {
        case Scenario::General:
            return "General";
        case Scenario::DeviceSupport:
            return "DeviceSupport";
        case Scenario::QuietOnset:
            return "QuietOnset";
        case Scenario::ShortInterjection:
            return "ShortInterjection";
        case Scenario::ConstantNoise:
            return "ConstantNoise";
        case Scenario::NoSpeech:
            return "NoSpeech";
    }
    // Reached only by a value outside the six enumerators, such as one made by a cast.
    return "General";
}

// This text is the input of the quality fingerprint, so a change to its form changes the
// fingerprint of every report.
std::string serialize_benchmark_report(const BenchmarkReport& report) {
    return report_text(report, JsonWriter::Layout::Compact);
}

// This is the text for the report file or standard output. It is never hashed for the fingerprint,
// so its layout may differ.
std::string benchmark_report_pretty_text(const BenchmarkReport& report) {
    return report_text(report, JsonWriter::Layout::Pretty);
}

// All reals in these records take this path, so one number has one spelling everywhere. The text
// goes in unquoted and must already be a valid JSON number.
void write_real(JsonWriter& w, double value) {
    w.raw(real_json_text(value));
}

// Keeps an absent measurement apart from a measured 0, which would read as a real result.
void write_optional_real(JsonWriter& w, const std::optional<double>& value) {
    w.optional(value, [&](double v) { write_real(w, v); });
}

void write_optional_count(JsonWriter& w, const std::optional<std::uint64_t>& value) {
    w.optional(value, [&](std::uint64_t v) { w.u64(v); });
}

// Only the three kinds are stored. The total is derived when needed, so it cannot disagree with
// them.
void write_json(JsonWriter& w, const EditCounts& edits) {
    w.object([&] {
        w.key("substitutions").u64(edits.substitutions);
        w.key("deletions").u64(edits.deletions);
        w.key("insertions").u64(edits.insertions);
    });
}

void write_json(JsonWriter& w, const LatencySummary& latency) {
    w.object([&] {
        w.key("segments").u64(latency.segments);
        w.key("partialEvents").u64(latency.partial_events);
        w.key("finalEvents").u64(latency.final_events);
        w.key("firstPartialSegments").u64(latency.first_partial_segments);
        // Stands next to the time because the time is optional: the count shows how many segments
        // had a first partial result.
        w.key("firstPartialSeconds");
        write_optional_real(w, latency.first_partial_seconds);
        w.key("finalProcessingSeconds");
        write_real(w, latency.final_processing_seconds);
        write_timing(w, latency.timing);
    });
}

// Holds counts, timing and names for one utterance, but neither its reference nor its recognized
// text.
void write_json(JsonWriter& w, const UtteranceReport& u) {
    w.object([&] {
        w.key("id").string(u.id);
        w.key("speaker").string(serialised_name(u.speaker));
        w.key("source").string(to_string(u.source));
        w.key("scenario").string(to_string(u.scenario));
        w.key("audioSeconds");
        write_real(w, u.audio_seconds);
        w.key("processingSeconds");
        write_real(w, u.processing_seconds);
        w.key("emittedUtterances").u64(u.emitted_utterances);
        // The timing keys sit in the middle of the object, and the reader adds its timing fields
        // at the same place.
        write_timing(w, u.timing);
        w.key("referenceWords").u64(u.reference_words);
        w.key("hypothesisWords").u64(u.hypothesis_words);
        w.key("wordEdits");
        write_json(w, u.word_edits);
        w.key("criticalTerms").u64(u.critical_terms);
        w.key("criticalTermHits").u64(u.critical_term_hits);
        // Three states are possible: retained, lost, or absent when the check did not apply to
        // this utterance.
        w.key("quietOnsetFirstWordRetained");
        w.optional(u.quiet_onset_first_word_retained, [&](bool v) { w.boolean(v); });
        w.key("noSpeechHallucinatedWords").u64(u.no_speech_hallucinated_words);
        // Two runs can be compared for equal output by this value alone, without the words
        // themselves.
        w.key("hypothesisFingerprint").string(u.hypothesis_fingerprint);
    });
}

// The rates are optional here, unlike those of the whole report, so a slice can leave a rate out
// where the report would write 0.0.
void write_json(JsonWriter& w, const SliceReport& s) {
    w.object([&] {
        w.key("slice").string(s.slice);
        w.key("entries").u64(s.entries);
        w.key("referenceWords").u64(s.reference_words);
        w.key("wordEdits");
        write_json(w, s.word_edits);
        w.key("wer");
        write_optional_real(w, s.wer);
        w.key("wordDropRate");
        write_optional_real(w, s.word_drop_rate);
        w.key("criticalTerms").u64(s.critical_terms);
        w.key("criticalTermHits").u64(s.critical_term_hits);
        w.key("criticalTermRecall");
        write_optional_real(w, s.critical_term_recall);
        w.key("noSpeechHallucinatedWords").u64(s.no_speech_hallucinated_words);
        w.key("quietOnsetFirstWordChecks").u64(s.quiet_onset_first_word_checks);
        w.key("quietOnsetFirstWordHits").u64(s.quiet_onset_first_word_hits);
    });
}

void write_json(JsonWriter& w, const BenchmarkReport& r) {
    w.object([&] {
        w.key("schemaVersion").u64(r.schema_version);
        w.key("engine").string(r.engine);
        w.key("language").string(r.language);
        w.key("model").string(r.model);
        w.key("referenceManifestSha256").string(r.reference_manifest_sha256);
        w.key("decoder").string(r.decoder);
        w.key("contextCarryOver").boolean(r.context_carry_over);
        w.key("vad").string(r.vad);
        // The writer for this record belongs to the vad namespace, while its reader is below; the
        // key names of the two must agree.
        w.key("vadConfig");
        vad::write_json(w, r.vad_config);
        w.key("latency");
        write_json(w, r.latency);
        // The key is left out entirely when unset. The fingerprint resets this member, so its text
        // does not mention the timing method at all.
        if (r.timing_method) {
            w.key("timingMethod").string(*r.timing_method);
        }
        w.key("referenceSeconds");
        write_real(w, r.reference_seconds);
        w.key("processingSeconds");
        write_real(w, r.processing_seconds);
        w.key("realTimeFactor");
        write_real(w, r.real_time_factor);
        w.key("wer");
        write_real(w, r.wer);
        w.key("cer");
        write_real(w, r.cer);
        w.key("wordDropRate");
        write_real(w, r.word_drop_rate);
        w.key("wordEdits");
        write_json(w, r.word_edits);
        w.key("characterEdits");
        write_json(w, r.character_edits);
        w.key("referenceWords").u64(r.reference_words);
        w.key("referenceCharacters").u64(r.reference_characters);
        w.key("criticalTerms").u64(r.critical_terms);
        w.key("criticalTermHits").u64(r.critical_term_hits);
        w.key("criticalTermRecall");
        write_optional_real(w, r.critical_term_recall);
        w.key("noSpeechHallucinatedWords").u64(r.no_speech_hallucinated_words);
        w.key("quietOnsetFirstWordChecks").u64(r.quiet_onset_first_word_checks);
        w.key("quietOnsetFirstWordHits").u64(r.quiet_onset_first_word_hits);
        // Slices and utterances keep the order of their vectors, so the same results in another
        // order give another text and another fingerprint.
        w.key("slices").array([&] {
            for (const auto& slice : r.slices) {
                write_json(w, slice);
            }
        });
        w.key("utterances").array([&] {
            for (const auto& utterance : r.utterances) {
                write_json(w, utterance);
            }
        });
        // While the fingerprint is being computed this key is still written, with an empty string
        // as its value.
        w.key("qualityFingerprint").string(r.quality_fingerprint);
    });
}

// This overload and the two after it let field() take enum members like any other type. They
// accept the serialized names, not the display names.
Status read_value(ExchangeCursor& in, Speaker& out) {
    return read_enum(in, out, kSpeakerNames);
}

Status read_value(ExchangeCursor& in, SampleSource& out) {
    return read_enum(in, out, kSampleSourceNames);
}

Status read_value(ExchangeCursor& in, Scenario& out) {
    return read_enum(in, out, kScenarioNames);
}

// All three counts are required, so a missing one is an error and does not pass as 0. Unlike the
// manifest records, this one does not ask for unknown keys to be refused.
Status read_value(ExchangeCursor& in, EditCounts& out) {
    const FieldSpec fields[] = {
        field("substitutions", out.substitutions),
        field("deletions", out.deletions),
        field("insertions", out.insertions),
    };
    return read_record(in, {.name = "struct EditCounts"}, fields);
}

Status read_value(ExchangeCursor& in, vad::VadConfig& out) {
    const FieldSpec fields[] = {
        field("hangoverMs", out.hangover_ms),
        field("maxUtteranceMs", out.max_utterance_ms),
    };
    return read_record(in, {.name = "struct VadConfig"}, fields);
}

// A vector rather than a fixed array, because the shared timing fields are appended at run time.
Status read_value(ExchangeCursor& in, LatencySummary& out) {
    std::vector<FieldSpec> fields = {
        field("segments", out.segments),
        field("partialEvents", out.partial_events),
        field("finalEvents", out.final_events),
        field("firstPartialSegments", out.first_partial_segments),
        field("firstPartialSeconds", out.first_partial_seconds, false),
        field("finalProcessingSeconds", out.final_processing_seconds),
    };
    // The six fields above plus minSegmentMs and maxSegmentMs, the first two added here, make up
    // the minimum array length of 8. Putting a field before them would break that count.
    add_timing_fields(fields, out.timing);
    // Older writers stopped after maxSegmentMs; the rest then keep their defaults.
    return read_record(in, {.name = "struct LatencySummary", .min_array_length = 8}, fields);
}

Status read_value(ExchangeCursor& in, UtteranceReport& out) {
    std::vector<FieldSpec> fields = {
        field("id", out.id),
        field("speaker", out.speaker),
        field("source", out.source),
        field("scenario", out.scenario),
        field("audioSeconds", out.audio_seconds),
        field("processingSeconds", out.processing_seconds),
        field("emittedUtterances", out.emitted_utterances),
    };
    // Has to stay between emittedUtterances and referenceWords to match the order in which the
    // writer emits the keys.
    add_timing_fields(fields, out.timing);
    // From here on the fields are required again, except quietOnsetFirstWordRetained, whose
    // absence is a meaning of its own.
    fields.push_back(field("referenceWords", out.reference_words));
    fields.push_back(field("hypothesisWords", out.hypothesis_words));
    fields.push_back(field("wordEdits", out.word_edits));
    fields.push_back(field("criticalTerms", out.critical_terms));
    fields.push_back(field("criticalTermHits", out.critical_term_hits));
    fields.push_back(
        field("quietOnsetFirstWordRetained", out.quiet_onset_first_word_retained, false));
    fields.push_back(field("noSpeechHallucinatedWords", out.no_speech_hallucinated_words));
    fields.push_back(field("hypothesisFingerprint", out.hypothesis_fingerprint));
    return read_record(in, {.name = "struct UtteranceReport"}, fields);
}

// Only the three rates may be absent; the counts they come from are required.
Status read_value(ExchangeCursor& in, SliceReport& out) {
    const FieldSpec fields[] = {
        field("slice", out.slice),
        field("entries", out.entries),
        field("referenceWords", out.reference_words),
        field("wordEdits", out.word_edits),
        field("wer", out.wer, false),
        field("wordDropRate", out.word_drop_rate, false),
        field("criticalTerms", out.critical_terms),
        field("criticalTermHits", out.critical_term_hits),
        field("criticalTermRecall", out.critical_term_recall, false),
        field("noSpeechHallucinatedWords", out.no_speech_hallucinated_words),
        field("quietOnsetFirstWordChecks", out.quiet_onset_first_word_checks),
        field("quietOnsetFirstWordHits", out.quiet_onset_first_word_hits),
    };
    return read_record(in, {.name = "struct SliceReport"}, fields);
}

// A report may lack vadConfig, latency, timingMethod and criticalTermRecall, which then keep their
// defaults. Values are taken as they stand: schema version and timing are checked later by
// read_run_report.
Status read_value(ExchangeCursor& in, BenchmarkReport& out) {
    const FieldSpec fields[] = {
        field("schemaVersion", out.schema_version),
        field("engine", out.engine),
        field("language", out.language),
        field("model", out.model),
        field("referenceManifestSha256", out.reference_manifest_sha256),
        field("decoder", out.decoder),
        field("contextCarryOver", out.context_carry_over),
        field("vad", out.vad),
        field("vadConfig", out.vad_config, false),
        field("latency", out.latency, false),
        field("timingMethod", out.timing_method, false),
        field("referenceSeconds", out.reference_seconds),
        field("processingSeconds", out.processing_seconds),
        field("realTimeFactor", out.real_time_factor),
        field("wer", out.wer),
        field("cer", out.cer),
        field("wordDropRate", out.word_drop_rate),
        field("wordEdits", out.word_edits),
        field("characterEdits", out.character_edits),
        field("referenceWords", out.reference_words),
        field("referenceCharacters", out.reference_characters),
        field("criticalTerms", out.critical_terms),
        field("criticalTermHits", out.critical_term_hits),
        field("criticalTermRecall", out.critical_term_recall, false),
        field("noSpeechHallucinatedWords", out.no_speech_hallucinated_words),
        field("quietOnsetFirstWordChecks", out.quiet_onset_first_word_checks),
        field("quietOnsetFirstWordHits", out.quiet_onset_first_word_hits),
        field("slices", out.slices),
        field("utterances", out.utterances),
        field("qualityFingerprint", out.quality_fingerprint),
    };
    return read_record(in, {.name = "struct BenchmarkReport"}, fields);
}

// In this and the following functions the template argument selects the read_value overload, which
// fills a new record from the whole text.
Result<EditCounts> EditCounts::deserialize(std::string_view bytes) {
    return read_document<EditCounts>(bytes);
}
Result<LatencySummary> LatencySummary::deserialize(std::string_view bytes) {
    return read_document<LatencySummary>(bytes);
}
Result<UtteranceReport> UtteranceReport::deserialize(std::string_view bytes) {
    return read_document<UtteranceReport>(bytes);
}
Result<SliceReport> SliceReport::deserialize(std::string_view bytes) {
    return read_document<SliceReport>(bytes);
}
// Serves both for loading a report and for the read-back inside quality_fingerprint. A key that is
// written but not listed in the reader is not carried through that step.
Result<BenchmarkReport> BenchmarkReport::deserialize(std::string_view bytes) {
    return read_document<BenchmarkReport>(bytes);
}

}  // namespace tsl::benchmark
