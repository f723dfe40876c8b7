/*
 * Turns one entry's samples into a scored utterance and adds its figures to the run's tally. The
 * samples are cut into segments, the engine is driven over them in order while a steady clock
 * runs, and the joined text is scored together with the segment timings. The first-partial mean
 * stays apart in the tally until the final step copies it into the latency summary.
 */
#include "benchmark/entry_measurement.h"

#include "benchmark/segment_cut.h"
#include "benchmark/segment_drive.h"
#include "stt/transcript_text.h"

#include <chrono>

namespace tsl::benchmark {

Status measure_entry(RunTally& tally, stt::SttEngine& engine, const ReferenceEntry& entry,
                     std::vector<float> samples, vad::VadMode mode, const vad::VadConfig& config) {
    // Taken before the move below, which gives the samples away; scoring still needs the count.
    const auto sample_count = static_cast<std::uint64_t>(samples.size());
    auto segments = cut_segments(std::move(samples), mode, config, entry.speaker);
    if (!segments) {
        return fail(std::move(segments).error());
    }

    // Started after the cut and stopped before scoring, so neither counts as processing time.
    const auto clock_start = std::chrono::steady_clock::now();
    tally.latency.segments += segments->size();
    std::string hypothesis;
    std::vector<BenchmarkSegmentTiming> timings;
    timings.reserve(segments->size());
    for (const auto& segment : *segments) {
        auto driven = drive_segment(engine, segment);
        if (!driven) {
            return fail(std::move(driven).error());
        }
        const auto& u = segment.utterance;
        // An utterance that does not end after it starts counts as 0 ms; one from 1200 to 3500
        // gives 2300.
        timings.push_back(BenchmarkSegmentTiming{u.end_ms > u.start_ms ? u.end_ms - u.start_ms : 0,
                                                 segment.release_delay_ms, segment.flush,
                                                 driven->seconds_to_return});
        // A segment without a partial is left out of the mean rather than counted as zero.
        if (driven->first_partial_seconds) {
            tally.first_partial.add(*driven->first_partial_seconds);
        }
        stt::append_segment_text(hypothesis, driven->text);
        tally.latency.partial_events += driven->partials;
        tally.latency.final_events += driven->finals;
    }
    const double processing_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();

    const SegmentTimingSummary summary = summarise_segment_timings(timings);
    merge_segment_timing(tally.latency.timing, summary);
    // The segment summary is used twice: merged into the run's timing above and stored with this
    // utterance here.
    auto scored = score_utterance(entry, hypothesis, sample_count, processing_seconds,
                                  segments->size(), summary);
    tally.processing_seconds += processing_seconds;
    tally.latency.final_processing_seconds += processing_seconds;
    // Uses the duration the scoring reported, so the run total matches the sum over its
    // utterances.
    tally.audio_seconds += scored.report.audio_seconds;
    tally.utterances.push_back(std::move(scored));
    return {};
}

LatencySummary completed_latency(const RunTally& tally) {
    LatencySummary latency = tally.latency;
    latency.first_partial_segments = tally.first_partial.segments;
    // With no partials the field stays unset, so a mean of nothing is not reported as 0 seconds.
    if (tally.first_partial.segments > 0) {
        latency.first_partial_seconds = tally.first_partial.mean;
    }
    return latency;
}

}  // namespace tsl::benchmark
