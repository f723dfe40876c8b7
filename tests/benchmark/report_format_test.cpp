/*
 * Pins the JSON text of reports and verdicts byte for byte, and what the reader accepts, fills in
 * or refuses. Most tests start from the fixture report: it is written, read back and compared, or
 * its compact text is altered one key at a time and then read. Error cases check the message with
 * its line and column. The verdict test builds its gates by hand, without the judge, so that only
 * their formatting is under test. A change to key order, number notation or message wording
 * therefore shows up here.
 */
#include "benchmark/qualification_verdict.h"
#include "benchmark/real_text.h"
#include "benchmark/report_json.h"
#include "benchmark/report_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tsl::benchmark {
namespace {

using test::sample_report;

TEST(ReportNumbers, ShortestRoundTripInPlainOrExponentNotation) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain notation runs from 0.00001 to just below 1e16: 9999999999999998.0 is plain and the
    // next case, 1e16, is 1e+16. At the small end 0.0000025 already becomes 2.5e-6. Whole values
    // keep a ".0", the sign of negative zero survives, and positive exponents carry a plus. NaN
    // and the infinities become null because JSON has no number for them.
    const Case cases[] = {
        {0.1, "0.1"},
        {100.0, "100.0"},
        {3.0, "3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.05, "0.05"},
        {1234.5, "1234.5"},
        {0.00001, "0.00001"},
        {1e-7, "1e-7"},
        {0.0000025, "2.5e-6"},
        {2e20, "2e+20"},
        {1.5e16, "1.5e+16"},
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {-0.5, "-0.5"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::max() / 2.0, "8.988465674311579e+307"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(real_json_text(c.value), c.text);
    }
}

TEST(ReportFormat, WriteReadWriteGivesTheSameBytes) {
    const auto report = sample_report();
    const auto compact = serialize_benchmark_report(report);
    auto from_compact = BenchmarkReport::deserialize(compact);
    ASSERT_TRUE(from_compact) << from_compact.error().message();
    // Comparing with the original record catches a field that both writer and reader leave out,
    // which comparing the two texts alone would miss.
    EXPECT_EQ(*from_compact, report);
    EXPECT_EQ(serialize_benchmark_report(*from_compact), compact);

    const auto pretty = benchmark_report_pretty_text(report);
    // The added newline shows that whitespace after the record is accepted; other text there is an
    // error, as the "trailing text" case shows.
    auto from_pretty = BenchmarkReport::deserialize(pretty + "\n");
    ASSERT_TRUE(from_pretty) << from_pretty.error().message();
    EXPECT_EQ(benchmark_report_pretty_text(*from_pretty), pretty);

    // Reals that need all 17 digits survive too.
    auto awkward = report;
    // The sum is 0.30000000000000004 as a double, so a writer that cut digits would read back as
    // 0.3. 5e-324 is the smallest positive double and would turn into zero if subnormals were
    // lost. The comparisons below are exact on purpose.
    awkward.wer = 0.1 + 0.2;
    awkward.cer = 1.0 / 3.0;
    awkward.reference_seconds = 5e-324;
    auto back = BenchmarkReport::deserialize(serialize_benchmark_report(awkward));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->wer, awkward.wer);
    EXPECT_EQ(back->cer, awkward.cer);
    EXPECT_EQ(back->reference_seconds, awkward.reference_seconds);
}

TEST(ReportFormat, CompactLayoutKeyOrderAndEscapes) {
    auto report = sample_report();
    // An empty timing method drops its key altogether, whereas the empty optional values inside
    // latency are written as null. The expected text shows both.
    report.timing_method.reset();
    // Empty lists still appear, as [].
    report.slices.clear();
    report.utterances.clear();
    report.latency = {};
    // Raw string literals keep their backslashes, so the model line shows the escapes as they
    // stand in the output: \" for a quote and \t for the tab, with the umlaut as plain UTF-8.
    EXPECT_EQ(
        serialize_benchmark_report(report),
        R"({"schemaVersion":3,"engine":"whisper","language":"de",)"
        R"("model":"models/\"tiny\"\tü.bin",)"
        R"("referenceManifestSha256":"sha256:0000000000000000000000000000000000000000000000000000000000000000",)"
        R"("decoder":"shipped-whisper-defaults","contextCarryOver":false,)"
        R"("vad":"product-adaptive-v2","vadConfig":{"hangoverMs":700,"maxUtteranceMs":6000},)"
        R"("latency":{"segments":0,"partialEvents":0,"finalEvents":0,"firstPartialSegments":0,)"
        R"("firstPartialSeconds":null,"finalProcessingSeconds":0.0,"minSegmentMs":null,)"
        R"("maxSegmentMs":null,"maxSegmentProcessingSeconds":null,"maxVadReleaseDelayMs":null,)"
        R"("maxPauseToFinalSeconds":null,"maxPauseSegmentMs":null,"maxCapToFinalSeconds":null,)"
        R"("maxCapSegmentMs":null,"maxEndOfInputToFinalSeconds":null,)"
        R"("maxEndOfInputSegmentMs":null,"pauseSegments":0,"capSegments":0,)"
        R"("endOfInputSegments":0},"referenceSeconds":12.5,"processingSeconds":0.2,)"
        R"("realTimeFactor":0.016,"wer":0.2,"cer":0.1,"wordDropRate":0.1,)"
        R"("wordEdits":{"substitutions":2,"deletions":2,"insertions":0},)"
        R"("characterEdits":{"substitutions":3,"deletions":1,"insertions":1},)"
        R"("referenceWords":10,"referenceCharacters":50,"criticalTerms":2,)"
        R"("criticalTermHits":2,"criticalTermRecall":1.0,"noSpeechHallucinatedWords":0,)"
        R"("quietOnsetFirstWordChecks":1,"quietOnsetFirstWordHits":1,"slices":[],)"
        R"("utterances":[],"qualityFingerprint":"sha256:1111111111111111111111111111111111111111111111111111111111111111"})");
}

TEST(ReportFormat, PrettyLayoutOfAnUtterance) {
    JsonWriter w(JsonWriter::Layout::Pretty);
    // The timing summary is a nested struct in memory, but its fields are written straight into
    // the utterance object, between emittedUtterances and referenceWords.
    write_json(w, test::sample_utterance("q", Speaker::Other, Scenario::QuietOnset));
    // The text ends at the closing brace with no newline.
    EXPECT_EQ(w.text(), R"({
  "id": "q",
  "speaker": "other",
  "source": "controlled",
  "scenario": "quiet_onset",
  "audioSeconds": 6.25,
  "processingSeconds": 0.1,
  "emittedUtterances": 2,
  "minSegmentMs": 900,
  "maxSegmentMs": 4100,
  "maxSegmentProcessingSeconds": 0.0625,
  "maxVadReleaseDelayMs": 600,
  "maxPauseToFinalSeconds": 0.6625,
  "maxPauseSegmentMs": 4100,
  "maxCapToFinalSeconds": null,
  "maxCapSegmentMs": null,
  "maxEndOfInputToFinalSeconds": null,
  "maxEndOfInputSegmentMs": null,
  "pauseSegments": 2,
  "capSegments": 0,
  "endOfInputSegments": 0,
  "referenceWords": 5,
  "hypothesisWords": 4,
  "wordEdits": {
    "substitutions": 1,
    "deletions": 1,
    "insertions": 0
  },
  "criticalTerms": 1,
  "criticalTermHits": 1,
  "quietOnsetFirstWordRetained": true,
  "noSpeechHallucinatedWords": 0,
  "hypothesisFingerprint": "fnv1a64:cbf29ce484222325"
})");
}

// The report text with one key's value replaced (or the key removed when `value` is empty).
std::string with_key(std::string text, const std::string& key, const std::string& value) {
    // Finds the first match in the text, so a key that occurs at several levels means the earliest
    // one: "wordEdits" is the report's total, since slices and utterances come later, and
    // "scenario" belongs to the first utterance. The key must be present and written without a
    // space before the colon, because the offsets below build on this match.
    const auto at = text.find("\"" + key + "\":");
    EXPECT_NE(at, std::string::npos) << key;
    // Three more characters for the two quotes and the colon: "wer": is 3 + 3 = 6 long, so the
    // value starts six past the match.
    const auto start = at + key.size() + 3;
    std::size_t end = start;
    int depth = 0;
    // Stops at the first comma or closing bracket outside nested values. In
    // {"hangoverMs":700,"maxUtteranceMs":6000} the inner comma is passed at depth 1, the brace
    // brings the depth back to 0, and the comma after it ends the value. Quotes are not tracked,
    // so a string value must not contain commas or brackets.
    while (depth > 0 || (text[end] != ',' && text[end] != '}' && text[end] != ']')) {
        depth += text[end] == '{' || text[end] == '[' ? 1 : 0;
        depth -= text[end] == '}' || text[end] == ']' ? 1 : 0;
        ++end;
    }
    if (value.empty()) {
        // The comma after the value goes too, so
        // {"schemaVersion":3,"engine":"whisper","language":"de" becomes
        // {"schemaVersion":3,"language":"de".
        const auto cut_end = text[end] == ',' ? end + 1 : end;
        text.erase(at, cut_end - at);
        return text;
    }
    // The new value is inserted as raw JSON, so strings have to bring their own quotes.
    text.replace(start, end - start, value);
    return text;
}

// Covers input the writer does not itself produce but the reader takes: absent blocks, nulls,
// integers for reals, unknown keys and arrays in place of objects.
TEST(ReportReader, LenientDefaultsAndForms) {
    const auto compact = serialize_benchmark_report(sample_report());

    auto without_blocks = BenchmarkReport::deserialize(
        with_key(with_key(with_key(compact, "vadConfig", ""), "latency", ""), "timingMethod", ""));
    ASSERT_TRUE(without_blocks) << without_blocks.error().message();
    // The fixture holds 700 and 6000, so 600 and 5000 can only be the reader's defaults.
    EXPECT_EQ(without_blocks->vad_config, (vad::VadConfig{600, 5000}));
    EXPECT_EQ(without_blocks->latency, LatencySummary{});
    EXPECT_FALSE(without_blocks->timing_method);

    // An explicit null reads the same as an absent key.
    auto null_timing = BenchmarkReport::deserialize(with_key(compact, "timingMethod", "null"));
    ASSERT_TRUE(null_timing);
    EXPECT_FALSE(null_timing->timing_method);

    // Negative zero is accepted for an unsigned count and gives 0, while -1 is refused in the
    // error cases.
    auto minus_zero = BenchmarkReport::deserialize(with_key(compact, "referenceWords", "-0"));
    ASSERT_TRUE(minus_zero);
    EXPECT_EQ(minus_zero->reference_words, 0u);

    // An integer may stand for a real, but not the other way round: 12.0 for a count is an error.
    auto integer_wer = BenchmarkReport::deserialize(with_key(compact, "wer", "1"));
    ASSERT_TRUE(integer_wer);
    EXPECT_EQ(integer_wer->wer, 1.0);

    // Unknown keys are skipped whatever they hold, also when repeated.
    auto extra = compact;
    // Position 1 is just after the opening brace, so the unknown keys come before every known one.
    // Known keys may not be repeated like this.
    extra.insert(1, R"("x":{"a":[1,{"b":null}],"a":2},"x":"again",)");
    auto with_extra = BenchmarkReport::deserialize(extra);
    ASSERT_TRUE(with_extra) << with_extra.error().message();
    EXPECT_EQ(*with_extra, sample_report());

    // Positional forms: an EditCounts array, and a latency that ends after its eighth value.
    auto positional = BenchmarkReport::deserialize(with_key(
        with_key(compact, "wordEdits", "[4,5,6]"), "latency", "[1,2,3,4,null,0.5,100,200]"));
    ASSERT_TRUE(positional) << positional.error().message();
    EXPECT_EQ(positional->word_edits, (EditCounts{4, 5, 6}));
    // Array elements follow the order of the keys, so the sixth is finalProcessingSeconds = 0.5
    // and the eighth is maxSegmentMs = 200. Values after the eighth stay empty. Seven elements are
    // too few, as the "short latency array" case shows.
    EXPECT_EQ(positional->latency.final_processing_seconds, 0.5);
    EXPECT_EQ(positional->latency.timing.max_segment_ms, 200u);
    EXPECT_FALSE(positional->latency.timing.max_segment_processing_seconds);

    auto utterance = UtteranceReport::deserialize(
        R"({"id":"a","speaker":"user","source":"corpus","scenario":"general","audioSeconds":1,)"
        R"("processingSeconds":0,"emittedUtterances":1,"referenceWords":2,"hypothesisWords":2,)"
        R"("wordEdits":{"substitutions":0,"deletions":0,"insertions":0},"criticalTerms":0,)"
        R"("criticalTermHits":0,"noSpeechHallucinatedWords":0,"hypothesisFingerprint":"f"})");
    ASSERT_TRUE(utterance) << utterance.error().message();
    // None of the timing keys is in the text, and the reader gives the default summary instead of
    // an error.
    EXPECT_EQ(utterance->timing, SegmentTimingSummary{});
    EXPECT_FALSE(utterance->quiet_onset_first_word_retained);

    auto slice = SliceReport::deserialize(
        R"({"slice":"s","entries":1,"referenceWords":0,"wordEdits":[0,0,0],"wer":null,)"
        R"("criticalTerms":0,"criticalTermHits":0,"noSpeechHallucinatedWords":0,)"
        R"("quietOnsetFirstWordChecks":0,"quietOnsetFirstWordHits":0})");
    ASSERT_TRUE(slice) << slice.error().message();
    // The word error rate is given as null and the drop rate is absent; both read as empty. The
    // report's own wer is stricter and refuses null.
    EXPECT_FALSE(slice->wer);
    EXPECT_FALSE(slice->word_drop_rate);
}

TEST(ReportReader, ErrorTexts) {
    const auto compact = serialize_benchmark_report(sample_report());
    // A complete utterance except for the source key, used after the table.
    const std::string utterance_prefix =
        R"({"id":"a","speaker":"user","scenario":"general","audioSeconds":1,)"
        R"("processingSeconds":0,"emittedUtterances":1,"referenceWords":2,"hypothesisWords":2,)"
        R"("wordEdits":[0,0,0],"criticalTerms":0,"criticalTermHits":0,)"
        R"("noSpeechHallucinatedWords":0,"hypothesisFingerprint":"f"})";
    struct Case {
        const char* name;
        std::string text;
        // Compared as a prefix of the message, so a case may stop before the column number when
        // the position is not its point.
        std::string error;
    };
    // Columns count from 1 and in characters, not bytes: in the umlaut case the second key's
    // closing quote is character 22 but byte 23. A duplicate is reported at the end of the
    // repeated key, so {"schemaVersion":3,"schemaVersion" gives 34. At the end of input the column
    // is one past the last character: {"engine":"whi has 14 characters and reports 15. In the deep
    // case column 133 is the 128th opening bracket, after the five characters before it.
    const Case cases[] = {
        {"null wer", with_key(compact, "wer", "null"),
         "invalid type: null, expected f64 at line 1 column"},
        {"fractional count", with_key(compact, "referenceWords", "12.0"),
         "invalid type: floating point `12.0`, expected u64 at line 1 column"},
        {"negative count", with_key(compact, "referenceWords", "-1"),
         "invalid value: integer `-1`, expected u64 at line 1 column"},
        {"version beyond u32", with_key(compact, "schemaVersion", "4294967296"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column"},
        {"wrong record kind", with_key(compact, "latency", "\"fast\""),
         "invalid type: string \"fast\", expected struct LatencySummary at line 1 column"},
        {"duplicate known key", R"({"schemaVersion":3,"schemaVersion":3})",
         "duplicate field `schemaVersion` at line 1 column 34"},
        {"missing required key", with_key(compact, "engine", ""),
         "missing field `engine` at line 1 column"},
        {"scenario variant case", with_key(compact, "scenario", "\"QuietOnset\""),
         "unknown variant `QuietOnset`, expected one of `general`, `device_support`, "
         "`quiet_onset`, `short_interjection`, `constant_noise`, `no_speech` at line 1 column"},
        {"speaker variant case", with_key(compact, "speaker", "\"User\""),
         "unknown variant `User`, expected `user` or `other` at line 1 column"},
        {"latency without segments", with_key(compact, "segments", ""),
         "missing field `segments` at line 1 column"},
        {"short array", with_key(compact, "wordEdits", "[1,2]"),
         "invalid length 2, expected struct EditCounts with 3 elements at line 1 column"},
        {"short latency array", with_key(compact, "latency", "[1,2,3,4,null,0.5,100]"),
         "invalid length 7, expected struct LatencySummary with 19 elements at line 1 column"},
        {"long array", with_key(compact, "wordEdits", "[1,2,3,4]"),
         "trailing characters at line 1 column"},
        {"trailing text", compact + " x", "trailing characters at line 1 column"},
        {"second line", "{\n  \"schemaVersion\": 3,\n  \"schemaVersion\": 3\n}",
         "duplicate field `schemaVersion` at line 3 column 17"},
        {"eof in object", compact.substr(0, 40), "EOF while parsing"},
        {"eof in list", R"({"slices":[)", "EOF while parsing a list at line 1 column 12"},
        {"eof in list after value",
         R"({"slices":[{"slice":"a","entries":1,"referenceWords":0,)"
         R"("wordEdits":[0,0,0],"criticalTerms":0,"criticalTermHits":0,)"
         R"("noSpeechHallucinatedWords":0,"quietOnsetFirstWordChecks":0,)"
         R"("quietOnsetFirstWordHits":0})",
         "EOF while parsing a list at line 1 column"},
        {"eof in string", R"({"engine":"whi)", "EOF while parsing a string at line 1 column 15"},
        {"eof in object after key", R"({"engine":"x")",
         "EOF while parsing an object at line 1 column 14"},
        {"empty", "", "EOF while parsing a value at line 1 column 1"},
        {"not a record", "42",
         "invalid type: integer `42`, expected struct BenchmarkReport at line 1 column 2"},
        {"deep unknown value", "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded at line 1 column 133"},
        {"bad escape", R"({"engine":"a\q"})", "invalid escape at line 1 column 14"},
        {"not UTF-8", "{\"engine\":\"a\xC3(\"}", "invalid UTF-8 in string at line 1 column 13"},
        {"umlaut column", "{\"engine\":\"ü\",\"engine\":1}",
         "duplicate field `engine` at line 1 column 22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = BenchmarkReport::deserialize(c.text);
        // Ends the test if a text is read without error, because there would be no message to
        // compare.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message().substr(0, c.error.size()), c.error)
            << read.error().message();
    }

    auto without_source = UtteranceReport::deserialize(utterance_prefix);
    ASSERT_FALSE(without_source);
    // The text is 265 characters long, so the column is that of the closing brace: a key is known
    // to be missing only once the object ends. The other optional keys are absent too, yet only
    // source is reported.
    EXPECT_EQ(without_source.error().message(), "missing field `source` at line 1 column 265");

    // A NaN real is written as null, which the reader then refuses.
    auto nan_report = sample_report();
    nan_report.real_time_factor = std::numeric_limits<double>::quiet_NaN();
    auto nan_back = BenchmarkReport::deserialize(serialize_benchmark_report(nan_report));
    ASSERT_FALSE(nan_back);
    EXPECT_NE(nan_back.error().message().find("invalid type: null, expected f64"),
              std::string::npos);
}

TEST(Verdict, GateObjectsKeepByteOrderAndNulls) {
    auto run = sample_report();
    // The fixture has just a general slice, so this one is added for the interjection figures. Its
    // deletions stay at the default of zero.
    SliceReport interjection;
    interjection.slice = "scenario:short_interjection";
    interjection.critical_terms = 2;
    interjection.critical_term_hits = 2;
    run.slices.push_back(interjection);

    QualificationVerdict verdict;
    verdict.candidate = run.engine;
    verdict.reference_manifest_sha256 = run.reference_manifest_sha256;
    verdict.run_report_sha256 = {"sha256:a", "sha256:a"};
    verdict.quality_fingerprints = {"sha256:q", "sha256:q"};
    // The report has no slice for the other speaker, so both lookups come back empty and are
    // written as null. The outcome is passed in as the last argument rather than worked out from
    // the values.
    push_gate(verdict, "other_wer", "each run <= 0.15",
              GateValue::array({GateValue::of_optional_real(slice_wer(run, "other")),
                                GateValue::of_optional_real(slice_wer(run, "other"))}),
              false);
    const auto figures = short_interjection_figures(run);
    // The second element uses the no-speech figures on purpose: the report has no such slice, so
    // an object and a null stand side by side in one array.
    push_gate(verdict, "short_interjections",
              "each run retains 2 of 2 critical terms with 0 reference-word deletions",
              GateValue::array({short_interjection_gate_actual(figures),
                                no_speech_gate_actual(no_speech_figures(run))}),
              true);
    // Comes after the last gate is pushed. With one gate failed and one passed, the text must say
    // "passed": false.
    finish_verdict(verdict);
    // Keys inside an actual object are sorted by byte: criticalTermHits precedes criticalTerms
    // because "H" sorts before "s". The surrounding objects are not sorted and keep the order of
    // their fields, starting with schemaVersion and candidate.
    EXPECT_EQ(verdict_pretty_text(verdict), R"({
  "schemaVersion": 1,
  "candidate": "whisper",
  "referenceManifestSha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
  "runReportSha256": [
    "sha256:a",
    "sha256:a"
  ],
  "qualityFingerprints": [
    "sha256:q",
    "sha256:q"
  ],
  "passed": false,
  "gates": [
    {
      "criterion": "other_wer",
      "passed": false,
      "actual": [
        null,
        null
      ],
      "requirement": "each run <= 0.15"
    },
    {
      "criterion": "short_interjections",
      "passed": true,
      "actual": [
        {
          "criticalTermHits": 2,
          "criticalTerms": 2,
          "referenceWordDeletions": 0
        },
        null
      ],
      "requirement": "each run retains 2 of 2 critical terms with 0 reference-word deletions"
    }
  ]
})");
}

}  // namespace
}  // namespace tsl::benchmark
