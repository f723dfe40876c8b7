/*
 * Groups scored utterances under text keys and sums each group into one report. The caller files
 * each result with file_in_slices, which stores only pointers, and then passes the map to
 * build_slice_reports, which reads through them. One utterance sits under three keys, so adding up
 * figures across different kinds of slice counts it more than once.
 */
#include "benchmark/slices.h"

#include <optional>

namespace tsl::benchmark {
namespace {

// Both counts become double before the division, so 1 over 4 gives 0.25 and not 0.
std::optional<double> rate(std::uint64_t numerator, std::uint64_t denominator) {
    if (denominator == 0) {
        return std::nullopt;
    }
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

}  // namespace

std::string speaker_slice_key(Speaker speaker) {
    return "speaker:" + std::string(serialised_name(speaker));
}

std::string source_slice_key(SampleSource source) {
    return "source:" + std::string(to_string(source));
}

std::string scenario_slice_key(Scenario scenario) {
    return "scenario:" + std::string(to_string(scenario));
}

void file_in_slices(SliceMap& slices, const UtteranceReport& utterance) {
    slices[speaker_slice_key(utterance.speaker)].push_back(&utterance);
    slices[source_slice_key(utterance.source)].push_back(&utterance);
    slices[scenario_slice_key(utterance.scenario)].push_back(&utterance);
}

std::vector<SliceReport> build_slice_reports(SliceMap slices) {
    std::vector<SliceReport> out;
    out.reserve(slices.size());
    for (auto& [key, utterances] : slices) {
        SliceReport slice;
        slice.slice = key;
        slice.entries = utterances.size();
        for (const auto* u : utterances) {
            slice.reference_words += u->reference_words;
            slice.word_edits += u->word_edits;
            slice.critical_terms += u->critical_terms;
            slice.critical_term_hits += u->critical_term_hits;
            slice.no_speech_hallucinated_words += u->no_speech_hallucinated_words;
            // Tests presence, not the value: a held false is still a check, so one true and one
            // false give 2 checks and 1 hit.
            if (u->quiet_onset_first_word_retained) {
                ++slice.quiet_onset_first_word_checks;
                slice.quiet_onset_first_word_hits += *u->quiet_onset_first_word_retained ? 1 : 0;
            }
        }
        // Rates come from the summed counts, so longer utterances weigh more: 1 edit in 2 words
        // and 0 in 8 give 0.1, not the mean of 0.25.
        slice.wer = rate(slice.word_edits.total(), slice.reference_words);
        slice.word_drop_rate = rate(slice.word_edits.deletions, slice.reference_words);
        slice.critical_term_recall = rate(slice.critical_term_hits, slice.critical_terms);
        out.push_back(std::move(slice));
    }
    return out;
}

}  // namespace tsl::benchmark
