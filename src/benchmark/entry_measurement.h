#pragma once
// Measures one reference entry with an engine: cuts its sample into segments, drives them in
// order on the entry's clock, joins the hypothesis, summarises the segment timing and scores the
// entry; the run's tally collects the results and the run-wide latency figures. Not thread-safe:
// the engine is used by the calling thread.
#include "benchmark/reference_manifest.h"
#include "benchmark/report_records.h"
#include "benchmark/segment_timing.h"
#include "benchmark/utterance_scoring.h"
#include "stt/engine.h"
#include "vad/vad_config.h"

#include <vector>

namespace tsl::benchmark {

/// What the entries of a run add up to, in manifest order.
struct RunTally {
    LatencySummary latency;
    FirstPartialMean first_partial;
    double processing_seconds = 0.0;
    double audio_seconds = 0.0;
    std::vector<ScoredUtterance> utterances;
};

/// The entry's samples are consumed (released before the engine runs). The entry clock covers
/// the drive of its segments only. An engine or driving error ends the measurement unchanged.
Status measure_entry(RunTally& tally, stt::SttEngine& engine, const ReferenceEntry& entry,
                     std::vector<float> samples, vad::VadMode mode, const vad::VadConfig& config);

/// The run's latency figures once every entry is in: the first-partial mean (absent when no
/// segment had a partial) with its count.
LatencySummary completed_latency(const RunTally& tally);

}  // namespace tsl::benchmark
