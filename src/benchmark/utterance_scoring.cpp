/*
 * Measures how far one hypothesis is from its reference and collects the figures in one record.
 * Both texts are normalised first, and the alignments, the term search, the first-word check and
 * the fingerprint all use those forms, so case and punctuation cost nothing. The word lists are
 * views into two local strings, which therefore have to stay unchanged until scoring is done.
 */
#include "benchmark/utterance_scoring.h"

#include "benchmark/edit_alignment.h"
#include "benchmark/transcript_normalization.h"
#include "benchmark/word_runs.h"

#include <fmt/format.h>

#include <algorithm>

namespace tsl::benchmark {
namespace {

// Decodes to whole code points so that the character alignment counts "ü" as one character and not
// as two bytes.
std::u32string code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The text is normalised, so it is well-formed UTF-8.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves just the payload bits of the lead byte. For "ü", bytes C3 BC, the
        // length is 2, the mask is 0x1F and c starts as 3; the next byte then makes it (3 << 6) |
        // 0x3C = 0xFC.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

}  // namespace

std::string hypothesis_fingerprint(std::string_view normalized) {
    // Empty text skips the loop and yields this start value as its fingerprint.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : normalized) {
        // The exclusive-or must come before the multiplication, or every fingerprint changes. The
        // cast keeps bytes from 0x80 up from being sign-extended into the high bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return fmt::format("fnv1a64:{:016x}", hash);
}

ScoredUtterance score_utterance(const ReferenceEntry& entry, std::string_view hypothesis,
                                std::uint64_t sample_count, double processing_seconds,
                                std::uint64_t emitted_utterances,
                                const SegmentTimingSummary& timing) {
    const std::string reference_text = normalize_transcript(entry.reference);
    const std::string hypothesis_text = normalize_transcript(hypothesis);
    const auto reference_words = split_words(reference_text);
    const auto hypothesis_words = split_words(hypothesis_text);
    const auto reference_chars = code_points(reference_text);
    const auto hypothesis_chars = code_points(hypothesis_text);

    ScoredUtterance out;
    UtteranceReport& r = out.report;
    r.id = entry.id;
    r.speaker = entry.speaker;
    r.source = entry.source;
    r.scenario = entry.scenario;
    // 16000 samples make one second, so 48000 give 3.0.
    r.audio_seconds = static_cast<double>(sample_count) / 16000.0;
    r.processing_seconds = processing_seconds;
    r.emitted_utterances = emitted_utterances;
    r.timing = timing;
    r.reference_words = reference_words.size();
    r.hypothesis_words = hypothesis_words.size();
    r.word_edits = align_words(reference_words, hypothesis_words);
    r.critical_terms = entry.critical_terms.size();
    // This object has to outlive the search, because its words point into its own strings.
    const TermRuns terms = term_runs(entry.critical_terms);
    const std::vector<bool> hits = runs_present(hypothesis_words, terms.words);
    // Counts terms found, not occurrences: a term spoken three times is one hit, while a term
    // listed twice counts twice in both figures.
    r.critical_term_hits = static_cast<std::uint64_t>(std::count(hits.begin(), hits.end(), true));
    // Assigned for this scenario alone, as build_slice_reports counts a check wherever a value is
    // held. An empty text on either side gives false, which is still a check.
    if (entry.scenario == Scenario::QuietOnset) {
        r.quiet_onset_first_word_retained = !reference_words.empty() && !hypothesis_words.empty() &&
                                            reference_words.front() == hypothesis_words.front();
    }
    if (entry.scenario == Scenario::NoSpeech) {
        r.no_speech_hallucinated_words = hypothesis_words.size();
    }
    r.hypothesis_fingerprint = hypothesis_fingerprint(hypothesis_text);
    out.character_edits = align_characters(reference_chars, hypothesis_chars);
    out.reference_characters = reference_chars.size();
    return out;
}

}  // namespace tsl::benchmark
