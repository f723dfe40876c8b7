/*
 * Tests the scoring chain from the bottom up: text is normalized and split into words, the words
 * are aligned into edit counts, an entry is scored from them, and scored entries are summed into a
 * report that can be fingerprinted, written and read back. The helpers follow the same path, with
 * entry feeding scored, and inputs_of wrapping the results for build_benchmark_report. Expected
 * values are small enough to recompute by hand. The last two tests start from a shared sample
 * report and change copies of it.
 */
#include "benchmark/edit_alignment.h"
#include "benchmark/report_assembly.h"
#include "benchmark/report_fixture.h"
#include "benchmark/report_json.h"
#include "benchmark/transcript_normalization.h"
#include "benchmark/utterance_scoring.h"
#include "benchmark/digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "support/process.h"

namespace tsl::benchmark {
namespace {

// Runs of other characters collapse into one space and leave none at either end, so text made only
// of punctuation becomes empty.
TEST(Normalization, LowerCasesKeepsLettersAndNumbersBreaksTheRest) {
    struct Case {
        const char* text;
        const char* normalized;
    };
    // The literal with the stray byte is split in two because a hex escape would otherwise swallow
    // the following b as another digit.
    const Case cases[] = {
        {"Guten Tag, Herr Müller!", "guten tag herr müller"},
        {" ,.;- !? ", ""},
        {"", ""},
        {"E-Mail-Adresse", "e mail adresse"},
        {"3,5", "3 5"},
        {"50%", "50"},
        {"Straße", "straße"},
        {"ÄÖÜ über", "äöü über"},
        {"İx", "i x"},   // full mapping gives i and a combining dot, which is no letter
        {"½ Ⅻ", "½ ⅻ"},  // No and Nl numbers are kept
        {"Ⓐb", "ⓐb"},    // a symbol that is Other_Alphabetic counts as a letter
        {"l'été — “oui”", "l été oui"},
        {"a\xFF"
         "b",
         "a b"},  // a byte that is not UTF-8 breaks a word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize_transcript(c.text), c.normalized);
    }
    // Two spaces in a row give no empty word between them.
    EXPECT_EQ(split_words("a bc  d"), (std::vector<std::string_view>{"a", "bc", "d"}));
    EXPECT_TRUE(split_words("").empty());
    // Blankness follows Unicode white space, so a no-break space and an em space count as well as
    // the ASCII ones.
    EXPECT_TRUE(is_blank(" \t\u00A0\u2003"));
    EXPECT_FALSE(is_blank(" a "));
}

EditCounts word_edits(std::string_view reference, std::string_view hypothesis) {
    // The words are views into these two strings, so both must stay alive until the alignment is
    // done.
    const auto r = normalize_transcript(reference);
    const auto h = normalize_transcript(hypothesis);
    return align_words(split_words(r), split_words(h));
}

// The counts stand in the order substitutions, deletions, insertions, where a deletion is a
// reference word the hypothesis lacks. Total cost is minimal first; the order of preference only
// settles ties.
TEST(Alignment, CountsAndTieOrder) {
    struct Case {
        const char* reference;
        const char* hypothesis;
        EditCounts words;
    };
    // For "a b a" against "b c a b", two substitutions and an insertion cost 3, and so do one
    // deletion and two insertions. The second is expected, so a change to the order of the
    // backtrace shows up here even though the total stays the same.
    const Case cases[] = {
        {"a b", "b a", {2, 0, 0}},  // substitutions win the tie over a deletion + insertion
        {"a b", "b", {0, 1, 0}},
        {"a", "a c", {0, 0, 1}},
        {"eins zwei drei vier fünf", "", {0, 5, 0}},
        {"", "danke schön", {0, 0, 2}},
        {"a b c", "x b", {1, 1, 0}},      // deletion wins over insertion on equal cost
        {"a b a", "b c a b", {0, 1, 2}},  // of two optimal alignments, the deletion first
        {"a b c d", "a x c d e", {1, 0, 1}},
        {"das ist gut", "das ist gut", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " / " + c.hypothesis);
        EXPECT_EQ(word_edits(c.reference, c.hypothesis), c.words);
    }
    // Characters are compared as code points and without normalization: a space counts as one, and
    // ü against u is a single substitution, although ü takes two bytes in UTF-8.
    EXPECT_EQ(align_characters(U"ab c", U"abc"), (EditCounts{0, 1, 0}));
    EXPECT_EQ(align_characters(U"ab", U"ba"), (EditCounts{2, 0, 0}));
    EXPECT_EQ(align_characters(U"müller", U"muller"), (EditCounts{1, 0, 0}));
}

ReferenceEntry entry(Scenario scenario, std::string reference,
                     std::vector<std::string> terms = {}) {
    ReferenceEntry e;
    e.id = "e1";
    e.audio = "e1.wav";
    e.speaker = Speaker::Other;
    e.scenario = scenario;
    e.reference = std::move(reference);
    e.critical_terms = std::move(terms);
    return e;
}

TEST(Scoring, OneEntry) {
    // Fixed digests pin both the algorithm and the text form, since fingerprints are compared
    // between reports.
    EXPECT_EQ(hypothesis_fingerprint(""), "fnv1a64:cbf29ce484222325");
    EXPECT_EQ(hypothesis_fingerprint("abc"), "fnv1a64:e71fa2190541574b");

    // The critical term is normalized like the text, so "E-Mail" becomes the two words "e mail"
    // and must appear as such; "email" written together is a miss.
    const auto general = entry(Scenario::General, "Bitte die E-Mail-Adresse", {"E-Mail"});
    const auto hit = score_utterance(general, "die e mail kam", 32000, 0.5, 1, {});
    EXPECT_EQ(hit.report.critical_term_hits, 1u);
    // 32000 samples at 16000 per second.
    EXPECT_EQ(hit.report.audio_seconds, 2.0);
    // Outside the quiet-onset scenario this stays empty, which means not checked, whereas false
    // means the first word was lost.
    EXPECT_FALSE(hit.report.quiet_onset_first_word_retained);
    // The fingerprint is taken over the normalized hypothesis, so differences in case or
    // punctuation do not alter it.
    EXPECT_EQ(hit.report.hypothesis_fingerprint,
              hypothesis_fingerprint(normalize_transcript("die e mail kam")));
    EXPECT_EQ(score_utterance(general, "die email kam", 16000, 0, 1, {}).report.critical_term_hits,
              0u);

    const auto five = entry(Scenario::General, "eins zwei drei vier fünf");
    // A hypothesis of spaces scores like an empty one: all five reference words are deletions.
    const auto empty = score_utterance(five, "  ", 16000, 0, 0, {});
    EXPECT_EQ(empty.report.word_edits, (EditCounts{0, 5, 0}));
    EXPECT_EQ(empty.report.hypothesis_fingerprint, "fnv1a64:cbf29ce484222325");

    const auto silent =
        score_utterance(entry(Scenario::NoSpeech, ""), "Danke schön.", 16000, 0, 1, {});
    // With no reference, each hypothesis word is counted twice over: as hallucinated and as an
    // insertion.
    EXPECT_EQ(silent.report.no_speech_hallucinated_words, 2u);
    EXPECT_EQ(silent.report.word_edits, (EditCounts{0, 0, 2}));
    EXPECT_EQ(silent.report.reference_words, 0u);

    const auto quiet = entry(Scenario::QuietOnset, "Hallo zusammen");
    // Only the first word decides: "also" is not "hallo", even though the second word matches. An
    // empty hypothesis is a failed check too, not a skipped one.
    EXPECT_EQ(
        score_utterance(quiet, "also zusammen", 1, 0, 1, {}).report.quiet_onset_first_word_retained,
        false);
    EXPECT_EQ(score_utterance(quiet, "", 1, 0, 0, {}).report.quiet_onset_first_word_retained,
              false);
    EXPECT_EQ(score_utterance(quiet, "hallo, Zusammen", 1, 0, 1, {})
                  .report.quiet_onset_first_word_retained,
              true);

    const auto characters = score_utterance(entry(Scenario::General, "ab c"), "abc", 1, 0, 1, {});
    EXPECT_EQ(characters.character_edits, (EditCounts{0, 1, 0}));
    // The space is part of the reference length, so "ab c" has four characters.
    EXPECT_EQ(characters.reference_characters, 4u);

    SegmentTimingSummary timing;
    timing.max_cap_segment_ms = 5000;
    timing.cap_segments = 1;
    // The segment timing is carried into the entry's report unchanged.
    EXPECT_EQ(score_utterance(five, "x", 1, 0.25, 3, timing).report.timing, timing);
}

ScoredUtterance scored(std::string id, Speaker speaker, Scenario scenario, std::string reference,
                       std::string hypothesis) {
    auto e = entry(scenario, std::move(reference));
    e.id = std::move(id);
    e.speaker = speaker;
    // Each entry lasts 3 s, so five of them make the 15 s of reference audio expected below.
    return score_utterance(e, hypothesis, 16000 * 3, 0.5, 1, {});
}

ReportInputs inputs_of(std::vector<ScoredUtterance> utterances) {
    ReportInputs in;
    in.engine = "ext";
    in.language = "de";
    in.model = "m";
    in.manifest_digest = sha256_tagged("manifest");
    in.decoder = "cfg";
    in.vad = "external";
    // The run's processing time is given on its own and is not the sum of the entries' 0.5 s.
    in.processing_seconds = 3.0;
    in.utterances = std::move(utterances);
    return in;
}

// Ten reference words meet one substitution in q2, two deletions in g1 and one insertion in n1, so
// the error rate is 4 / 10 and the drop rate 2 / 10. Words invented over silence thus raise the
// overall error rate.
TEST(ReportAssembly, TotalsSlicesAndFingerprint) {
    auto report = build_benchmark_report(inputs_of({
        scored("q1", Speaker::User, Scenario::QuietOnset, "hallo welt", "hallo welt"),
        scored("q2", Speaker::Other, Scenario::QuietOnset, "hallo welt", "also welt"),
        scored("g1", Speaker::User, Scenario::General, "a b c d", "a b"),
        scored("n1", Speaker::Other, Scenario::NoSpeech, "", "äh"),
        scored("q3", Speaker::User, Scenario::QuietOnset, "guten tag", "guten tag"),
    }));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->timing_method, std::string(kExternalTimingMethod));
    EXPECT_EQ(report->reference_seconds, 15.0);
    // 3 s of processing over 15 s of audio.
    EXPECT_EQ(report->real_time_factor, 0.2);
    EXPECT_EQ(report->reference_words, 10u);
    EXPECT_EQ(report->word_edits, (EditCounts{1, 2, 1}));
    EXPECT_EQ(report->wer, 0.4);
    EXPECT_EQ(report->word_drop_rate, 0.2);
    // No entry has critical terms, so the recall is empty instead of zero.
    EXPECT_FALSE(report->critical_term_recall);
    EXPECT_EQ(report->quiet_onset_first_word_checks, 3u);
    EXPECT_EQ(report->quiet_onset_first_word_hits, 2u);
    std::vector<std::string> keys;
    for (const auto& s : report->slices) {
        keys.push_back(s.slice);
    }
    // Slices are sorted by key, not by first appearance; the indexes used below depend on this
    // order.
    EXPECT_EQ(keys, (std::vector<std::string>{"scenario:general", "scenario:no_speech",
                                              "scenario:quiet_onset", "source:corpus",
                                              "speaker:other", "speaker:user"}));
    const auto& no_speech = report->slices[1];
    EXPECT_EQ(no_speech.entries, 1u);
    // A slice without reference words leaves its rates empty, unlike the report as a whole, which
    // gives 0 for a set with only silence.
    EXPECT_FALSE(no_speech.wer);
    EXPECT_FALSE(no_speech.word_drop_rate);
    EXPECT_EQ(no_speech.no_speech_hallucinated_words, 1u);
    EXPECT_EQ(report->slices[2].quiet_onset_first_word_checks, 3u);
    EXPECT_EQ(report->slices[0].quiet_onset_first_word_checks, 0u);
    EXPECT_EQ(report->slices[3].entries, 5u);

    auto recomputed = quality_fingerprint(*report);
    ASSERT_TRUE(recomputed);
    // Recomputing over a report that already holds its fingerprint gives the same value, so the
    // stored field is not part of its own input.
    EXPECT_EQ(*recomputed, report->quality_fingerprint);
    // The tag "sha256:" has 7 characters and the digest 64 hex digits.
    EXPECT_EQ(report->quality_fingerprint.size(), 71u);

    // Only-silent sets: rates are 0, not NaN.
    auto silent = build_benchmark_report(
        inputs_of({scored("n", Speaker::Other, Scenario::NoSpeech, "", "")}));
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->wer, 0.0);
    EXPECT_EQ(silent->cer, 0.0);
    EXPECT_EQ(silent->word_drop_rate, 0.0);

    // The timing method follows from the vad label: "external" chose the external one above, while
    // "off" means the live one.
    auto live = inputs_of({scored("g", Speaker::User, Scenario::General, "a", "a")});
    live.vad = "off";
    EXPECT_EQ(build_benchmark_report(std::move(live))->timing_method,
              std::string(kLiveTimingMethod));
}

// Two runs with equal output must share a fingerprint however fast they were, so clock-based
// fields are left out and all the rest must count.
TEST(ReportAssembly, QualityFingerprintIgnoresOnlyTiming) {
    const auto base = test::sample_report();
    const auto fingerprint = *quality_fingerprint(base);
    EXPECT_EQ(sha256_tagged("").size(), 71u);
    EXPECT_EQ(sha256_tagged(""),
              "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    auto timing = base;
    timing.processing_seconds = 99;
    timing.real_time_factor = 7;
    timing.timing_method.reset();
    timing.latency.final_processing_seconds = 5;
    timing.latency.first_partial_seconds = 1;
    timing.latency.timing.max_cap_to_final_seconds = 3;
    timing.latency.timing.max_vad_release_delay_ms = 3;
    timing.utterances[0].processing_seconds = 4;
    // The length of the worst pause segment is ignored although it is a length, because which
    // segment is worst depends on measured time.
    timing.utterances[0].timing.max_pause_segment_ms = 1;
    timing.quality_fingerprint = "edited";
    EXPECT_EQ(*quality_fingerprint(timing), fingerprint);

    auto model = base;
    model.model = "other";
    auto hypothesis = base;
    hypothesis.utterances[1].hypothesis_fingerprint = "fnv1a64:0000000000000000";
    auto partials = base;
    partials.latency.partial_events += 1;
    auto segment = base;
    // The longest segment length does count: it follows from how the audio was cut, not from the
    // clock.
    segment.utterances[0].timing.max_segment_ms = 1;
    for (const auto* changed : {&model, &hypothesis, &partials, &segment}) {
        EXPECT_NE(*quality_fingerprint(*changed), fingerprint);
    }
}

TEST(ReportAssembly, ReadingARunReportBack) {
    tsl::test::TempDir dir;
    auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read. Binary mode keeps its bytes equal to the text, which the digest check needs.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    auto report = test::sample_report();
    // The reader compares the stored factor with processing over reference time, so the sample
    // must be made consistent before it can serve as the good case.
    report.real_time_factor = report.processing_seconds / report.reference_seconds;
    const auto text = benchmark_report_pretty_text(report) + "\n";

    auto read = read_run_report(write("good.json", text));
    ASSERT_TRUE(read) << render_joined(read.error());
    EXPECT_EQ(read->report.quality_fingerprint, *quality_fingerprint(report));
    // The digest covers the file's exact bytes, the final newline included.
    EXPECT_EQ(read->file_digest, sha256_tagged(text));

    auto with = [&](auto change) {
        // Each change works on a copy, so no case inherits the edits of another.
        auto r = report;
        change(r);
        return benchmark_report_pretty_text(r);
    };
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // The bad reports are all written to this one path, which lets the expected messages name it
    // in advance.
    const std::string p = dir / "r.json";
    const Case cases[] = {
        {"schema 2", with([](BenchmarkReport& r) {
             // The negative duration is wrong as well, yet the schema message is expected: the
             // version is checked before any timing.
             r.schema_version = 2;
             r.reference_seconds = -1;
         }),
         "unsupported benchmark report schema 2; expected 3"},
        {"no audio", with([](BenchmarkReport& r) {
             // The factor is still finite, about 1.3e308, and is what a divisor raised to the
             // smallest normal double would give. A zero duration must be rejected even so.
             r.reference_seconds = 0;
             r.processing_seconds = 3;
             r.real_time_factor = 3 / std::numeric_limits<double>::min();
         }),
         "benchmark report '" + p + "' has invalid timing values"},
        {"negative processing", with([](BenchmarkReport& r) { r.processing_seconds = -1; }),
         "benchmark report '" + p + "' has invalid timing values"},
        {"off by 1e-6", with([](BenchmarkReport& r) { r.real_time_factor += 1e-6; }),
         "benchmark report '" + p + "' has inconsistent timing values"},
        {"negative utterance",
         with([](BenchmarkReport& r) { r.utterances[0].processing_seconds = -0.5; }),
         "benchmark report '" + p + "' has inconsistent timing values"},
        {"not a report", "[]",
         "parsing benchmark report '" + p +
             "': invalid length 0, expected struct BenchmarkReport with 30 elements at line 1 "
             "column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("r.json", c.text);
        auto failed = read_run_report(p);
        ASSERT_FALSE(failed);
        EXPECT_EQ(render_joined(failed.error()), c.error);
    }
    // A difference of 1e-10 passes while the 1e-6 above fails, so the tolerance lies between them
    // and absorbs rounding only.
    write("r.json", with([](BenchmarkReport& r) { r.real_time_factor += 1e-10; }));
    EXPECT_TRUE(read_run_report(p));
    auto missing = read_run_report(dir / "missing.json");
    ASSERT_FALSE(missing);
    // The message ends with the system's own text for the failed open.
    EXPECT_EQ(
        render_joined(missing.error()),
        "reading benchmark report '" + (dir / "missing.json") + "': No such file or directory");
}

}  // namespace
}  // namespace tsl::benchmark
