// The qualification gates over two run reports: inclusive thresholds, missing slices, the
// repeatability matches, and that every gate is evaluated whatever the others gave.
#include "benchmark/qualification.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tsl::benchmark {
namespace {

// Only the name is set. Counters stay at their defaults and the optional rates stay empty, so a
// caller fills in just the fields its gate reads.
SliceReport slice(std::string name) {
    SliceReport s;
    s.slice = std::move(name);
    return s;
}

// A report that passes every gate.
BenchmarkReport passing_report() {
    // Values lie inside the thresholds, not on them, so a case that moves one field can fail only
    // the gates that depend on that field. The real-time factor agrees with the two durations: 12
    // / 1200 = 0.01.
    BenchmarkReport r;
    r.engine = "whisper";
    r.language = "de";
    r.model = "tiny.bin";
    r.reference_manifest_sha256 = "sha256:m";
    r.decoder = "shipped-whisper-defaults";
    r.vad = "product-adaptive-v2";
    r.vad_config = {600, 5000};
    r.reference_seconds = 1200;
    r.processing_seconds = 12;
    r.real_time_factor = 0.01;
    r.wer = 0.05;
    r.cer = 0.02;
    r.word_drop_rate = 0.01;
    // The quiet-onset gate wants exactly three checks and three hits. The table shows 2 of 3
    // failing, and 4 of 4 failing as well, so a perfect ratio is not enough.
    r.quiet_onset_first_word_checks = 3;
    r.quiet_onset_first_word_hits = 3;
    auto no_speech = slice("scenario:no_speech");
    // Two silent controls is a fixed count, and the hallucinated-word counter left at its default
    // of zero is the other half of this gate.
    no_speech.entries = 2;
    auto interjection = slice("scenario:short_interjection");
    interjection.critical_terms = 2;
    interjection.critical_term_hits = 2;
    auto other = slice("speaker:other");
    other.wer = 0.1;
    other.critical_term_recall = 0.9;
    auto user = slice("speaker:user");
    user.wer = 0.12;
    user.critical_term_recall = 1.0;
    // The gates look slices up by these names, so removing one of them fails the gates that read
    // it instead of skipping them.
    r.slices = {no_speech, interjection, other, user};
    r.quality_fingerprint = "sha256:q";
    return r;
}

// Returns a reference into the report so that a case can change the slice in place. An unknown
// name records a non-fatal failure and yields the first slice, which lets the test run on; the
// list must therefore not be empty.
SliceReport& find(BenchmarkReport& r, std::string_view name) {
    for (auto& s : r.slices) {
        if (s.slice == name) {
            return s;
        }
    }
    ADD_FAILURE() << "no slice " << name;
    return r.slices.front();
}

// Unlike find, a name without a match is not reported and leaves the list as it was.
void drop(BenchmarkReport& r, std::string_view name) {
    std::erase_if(r.slices, [&](const SliceReport& s) { return s.slice == name; });
}

// Keeps the order of the gates in the verdict, so comparing the result with an expected list
// checks order as well as content: "other_wer" has to come before "other_critical_term_recall".
std::vector<std::string> failed_gates(const QualificationVerdict& verdict) {
    std::vector<std::string> out;
    for (const auto& gate : verdict.gates) {
        if (!gate.passed) {
            out.push_back(gate.criterion);
        }
    }
    return out;
}

// Each row changes one run of an otherwise passing pair and names the gates that must fail. Rows
// at a bound come with a row just beyond it, such as 0.105 and 0.1050001 for the word error rate,
// which pins the comparison as inclusive.
TEST(Qualification, GatesTable) {
    using Change = std::function<void(BenchmarkReport&)>;
    struct Case {
        const char* name;
        Change second;  // applied to the second run only
        // Expected criteria in verdict order. An empty list also means that the verdict as a whole
        // passes.
        std::vector<std::string> failed;
    };
    // Comparisons such as NaN <= 0.105 are false, so the gate has to fail. A check written as
    // "fail if greater" would let NaN through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"identical", [](BenchmarkReport&) {}, {}},
        {"only timing differs",
         [](BenchmarkReport& r) {
             // 18 / 1200 = 0.015 keeps the factor in step with the duration. Timing may vary
             // between runs: the fingerprint stays equal, so repeatability still passes.
             r.processing_seconds = 18;
             r.real_time_factor = 0.015;
             r.latency.final_processing_seconds = 18;
         },
         {}},
        {"wer at its bound", [](BenchmarkReport& r) { r.wer = 0.105; }, {}},
        {"wer above it", [](BenchmarkReport& r) { r.wer = 0.1050001; }, {"aggregate_wer"}},
        {"wer not a number", [nan](BenchmarkReport& r) { r.wer = nan; }, {"aggregate_wer"}},
        {"cer at its bound", [](BenchmarkReport& r) { r.cer = 0.075; }, {}},
        {"cer above", [](BenchmarkReport& r) { r.cer = 0.0751; }, {"aggregate_cer"}},
        {"word drop at its bound", [](BenchmarkReport& r) { r.word_drop_rate = 0.03; }, {}},
        {"word drop at and above",
         [](BenchmarkReport& r) { r.word_drop_rate = 0.0300001; },
         {"aggregate_word_drop"}},
        {"user wer at 0.15 and recall at 0.8",
         [](BenchmarkReport& r) {
             // Both user figures sit on their bounds at once, 0.15 as a maximum and 0.8 as a
             // minimum, and both are still accepted.
             find(r, "speaker:user").wer = 0.15;
             find(r, "speaker:user").critical_term_recall = 0.8;
         },
         {}},
        {"user recall below 0.8",
         [](BenchmarkReport& r) { find(r, "speaker:user").critical_term_recall = 0.7999; },
         {"user_critical_term_recall"}},
        {"user recall null",
         [](BenchmarkReport& r) { find(r, "speaker:user").critical_term_recall.reset(); },
         {"user_critical_term_recall"}},
        {"other slice missing",
         [](BenchmarkReport& r) { drop(r, "speaker:other"); },
         {"other_wer", "other_critical_term_recall"}},
        {"other wer null",
         [](BenchmarkReport& r) { find(r, "speaker:other").wer.reset(); },
         {"other_wer"}},
        {"three no-speech controls",
         [](BenchmarkReport& r) {
             // The fingerprint has to be changed by hand because the judge compares the stored
             // strings. The row with one hallucinated word leaves the fingerprint alone, and there
             // repeatability does not fail.
             find(r, "scenario:no_speech").entries = 3;
             // as the reader's recomputed fingerprint would show it
             r.quality_fingerprint = "sha256:other";
         },
         {"no_speech", "repeatability"}},
        {"one hallucinated word",
         [](BenchmarkReport& r) { find(r, "scenario:no_speech").no_speech_hallucinated_words = 1; },
         {"no_speech"}},
        {"no no-speech slice",
         [](BenchmarkReport& r) { drop(r, "scenario:no_speech"); },
         {"no_speech"}},
        {"quiet onset 4 of 4",
         [](BenchmarkReport& r) {
             r.quiet_onset_first_word_checks = 4;
             r.quiet_onset_first_word_hits = 4;
         },
         {"quiet_onset"}},
        {"quiet onset 2 of 3",
         [](BenchmarkReport& r) { r.quiet_onset_first_word_hits = 2; },
         {"quiet_onset"}},
        {"an interjection word deleted",
         [](BenchmarkReport& r) {
             // Both critical terms still count as hits here, so the deletion alone is what fails
             // the gate.
             find(r, "scenario:short_interjection").word_edits.deletions = 1;
         },
         {"short_interjections"}},
        {"no interjection slice",
         [](BenchmarkReport& r) { drop(r, "scenario:short_interjection"); },
         {"short_interjections"}},
        {"context carried over",
         [](BenchmarkReport& r) { r.context_carry_over = true; },
         {"repeatability"}},
        {"another candidate", [](BenchmarkReport& r) { r.engine = "nemotron"; }, {"repeatability"}},
        {"another language", [](BenchmarkReport& r) { r.language = "en"; }, {"repeatability"}},
        {"another model", [](BenchmarkReport& r) { r.model = "base.bin"; }, {"repeatability"}},
        {"another decoder", [](BenchmarkReport& r) { r.decoder = "beam-5"; }, {"repeatability"}},
        {"another detector", [](BenchmarkReport& r) { r.vad = "energy-v1"; }, {"repeatability"}},
        {"another maximum utterance",
         [](BenchmarkReport& r) { r.vad_config.max_utterance_ms = 6000; },
         {"repeatability"}},
        {"another hangover",
         [](BenchmarkReport& r) { r.vad_config.hangover_ms = 700; },
         {"repeatability"}},
        {"another manifest",
         [](BenchmarkReport& r) { r.reference_manifest_sha256 = "sha256:n"; },
         {"repeatability"}},
        {"real-time factor at 0.15", [](BenchmarkReport& r) { r.real_time_factor = 0.15; }, {}},
        {"real-time factor 0.16",
         [](BenchmarkReport& r) { r.real_time_factor = 0.16; },
         {"real_time_factor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both reports are built anew for each row, so a change cannot leak into the next one.
        RunReport first{passing_report(), "sha256:a"};
        RunReport second{passing_report(), "sha256:b"};
        // With the first run still passing, a failed gate shows that one bad run out of two is
        // enough.
        c.second(second.report);
        const auto verdict = judge_run_reports(first, second);
        // The count stays at twelve even when gates fail or slices are missing. A mismatch ends
        // the whole test, since the later comparisons would mean little.
        ASSERT_EQ(verdict.gates.size(), 12u);
        EXPECT_EQ(failed_gates(verdict), c.failed);
        EXPECT_EQ(verdict.passed, c.failed.empty());
        // The candidate comes from the first run: it stays "whisper" even in the row where the
        // second run's engine is "nemotron".
        EXPECT_EQ(verdict.candidate, "whisper");
        EXPECT_EQ(verdict.run_report_sha256, (std::array<std::string, 2>{"sha256:a", "sha256:b"}));
    }
}

TEST(Qualification, GateOrderAndActualValues) {
    RunReport first{passing_report(), "sha256:a"};
    RunReport second{passing_report(), "sha256:a"};
    // The first run keeps its 0.1 for the other speaker while the second has no slice, so the
    // gate's pair of actual values must read 0.1, null.
    drop(second.report, "speaker:other");
    // The engine and the fingerprint differ but the manifest does not, so the three match flags of
    // the repeatability gate must come out as false, true, false.
    second.report.engine = "qwen";
    second.report.quality_fingerprint = "sha256:r";
    const auto verdict = judge_run_reports(first, second);
    std::vector<std::string> criteria;
    for (const auto& gate : verdict.gates) {
        criteria.push_back(gate.criterion);
    }
    // The order of the criteria is part of the verdict's text, so a new or moved gate has to be
    // entered here too.
    EXPECT_EQ(criteria,
              (std::vector<std::string>{
                  "aggregate_wer", "aggregate_cer", "aggregate_word_drop", "user_wer", "other_wer",
                  "user_critical_term_recall", "other_critical_term_recall", "no_speech",
                  "quiet_onset", "short_interjections", "repeatability", "real_time_factor"}));
    EXPECT_EQ(verdict.candidate, "whisper");
    EXPECT_EQ(verdict.quality_fingerprints, (std::array<std::string, 2>{"sha256:q", "sha256:r"}));
    const std::string text = verdict_pretty_text(verdict);
    // These fragments include line breaks and indentation, so they pin the pretty layout along
    // with the values. The last one stops after the first run's object, whose deletions are zero
    // because the fixture never sets them.
    for (const char* expected : {
             R"("criterion": "other_wer",
      "passed": false,
      "actual": [
        0.1,
        null
      ],)",
             R"("actual": {
        "configurationMatch": false,
        "manifestMatch": true,
        "qualityFingerprintMatch": false,
        "qualityFingerprints": [
          "sha256:q",
          "sha256:r"
        ]
      },)",
             R"("actual": [
        {
          "criticalTermHits": 2,
          "criticalTerms": 2,
          "referenceWordDeletions": 0
        },)",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
    }
}

}  // namespace
}  // namespace tsl::benchmark
