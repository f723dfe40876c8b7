/*
 * Builds run records by plain assignment, with no metric computed, so that tests can compare exact
 * text and whole records. The report takes its two entries from the utterance builder, one general
 * and one quiet-onset, and adds one slice. Each call returns a fresh, equal value that a test may
 * alter freely. Totals and rates are set by hand, so changing an entry does not update them.
 */
#pragma once
// A run report with every kind of value filled in, for the format and assembly tests.
#include "benchmark/report_records.h"

namespace tsl::benchmark::test {

inline UtteranceReport sample_utterance(std::string id, Speaker speaker, Scenario scenario) {
    UtteranceReport u;
    u.id = std::move(id);
    u.speaker = speaker;
    u.source = SampleSource::Controlled;
    u.scenario = scenario;
    u.audio_seconds = 6.25;
    u.processing_seconds = 0.1;
    u.emitted_utterances = 2;
    u.timing.min_segment_ms = 900;
    u.timing.max_segment_ms = 4100;
    u.timing.max_segment_processing_seconds = 0.0625;
    u.timing.max_vad_release_delay_ms = 600;
    // Release delay plus processing time: 600 ms + 0.0625 s = 0.6625 s. The cap and end-of-input
    // fields stay unset, so the text also shows nulls.
    u.timing.max_pause_to_final_seconds = 0.6625;
    u.timing.max_pause_segment_ms = 4100;
    u.timing.pause_segments = 2;
    u.reference_words = 5;
    u.hypothesis_words = 4;
    u.word_edits = {1, 1, 0};
    u.critical_terms = 1;
    u.critical_term_hits = 1;
    // For other scenarios the optional flag stays empty.
    if (scenario == Scenario::QuietOnset) {
        u.quiet_onset_first_word_retained = true;
    }
    u.hypothesis_fingerprint = "fnv1a64:cbf29ce484222325";
    return u;
}

inline BenchmarkReport sample_report() {
    BenchmarkReport r;
    r.engine = "whisper";
    r.language = "de";
    // The quotes and the tab need escaping in JSON, while the umlaut is written as it is.
    r.model = "models/\"tiny\"\tü.bin";
    r.reference_manifest_sha256 =
        "sha256:0000000000000000000000000000000000000000000000000000000000000000";
    r.decoder = "shipped-whisper-defaults";
    r.vad = "product-adaptive-v2";
    // Differs from the 600 and 5000 the reader fills in when the block is absent, so a lost block
    // is noticed.
    r.vad_config = {700, 6000};
    r.latency.segments = 4;
    r.latency.partial_events = 3;
    r.latency.final_events = 4;
    r.latency.first_partial_segments = 2;
    r.latency.first_partial_seconds = 0.05;
    r.latency.final_processing_seconds = 0.2;
    r.latency.timing.min_segment_ms = 900;
    // Small enough to be written in exponent form.
    r.latency.timing.max_cap_to_final_seconds = 1e-7;
    r.latency.timing.cap_segments = 1;
    r.timing_method = std::string(kLiveTimingMethod);
    r.reference_seconds = 12.5;
    r.processing_seconds = 0.2;
    // 0.2 / 12.5 = 0.016.
    r.real_time_factor = 0.016;
    r.wer = 0.2;
    r.cer = 0.1;
    r.word_drop_rate = 0.1;
    r.word_edits = {2, 2, 0};
    r.character_edits = {3, 1, 1};
    r.reference_words = 10;
    r.reference_characters = 50;
    r.critical_terms = 2;
    r.critical_term_hits = 2;
    r.critical_term_recall = 1.0;
    r.quiet_onset_first_word_checks = 1;
    r.quiet_onset_first_word_hits = 1;
    SliceReport slice;
    slice.slice = "scenario:general";
    slice.entries = 1;
    slice.reference_words = 5;
    slice.word_edits = {1, 1, 0};
    // Two edits over five words give 0.4, and one deletion over five gives 0.2.
    slice.wer = 0.4;
    slice.word_drop_rate = 0.2;
    slice.critical_terms = 1;
    slice.critical_term_hits = 1;
    slice.critical_term_recall = 1.0;
    r.slices = {slice};
    r.utterances = {sample_utterance("a", Speaker::User, Scenario::General),
                    sample_utterance("b", Speaker::Other, Scenario::QuietOnset)};
    r.quality_fingerprint =
        "sha256:1111111111111111111111111111111111111111111111111111111111111111";
    return r;
}

}  // namespace tsl::benchmark::test
