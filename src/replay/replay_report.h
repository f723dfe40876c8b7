#pragma once
// The end of a replay: the one REPLAY_EVIDENCE line with every scalar the run left behind, and
// the verdict over it. Pure functions over values read after the run.
#include "app/pipeline/pipeline_counters.h"
#include "audio/capture_gate.h"
#include "common/error.h"
#include "replay/replay_evidence.h"
#include "replay/replay_scenario.h"

#include <cstdint>
#include <string>

namespace tsl::replay {

/// Every value of a finished run, copied out of the evidence, the gate and the counters.
struct ReplayOutcome {
    std::string candidate;
    ReplayScenario scenario = ReplayScenario::Short;
    std::uint64_t seconds = 0;
    std::uint64_t source_frames = 0;
    std::uint64_t tail_frames = 0;
    bool cropped = false;
    std::uint64_t partial_tail_sides = 0;
    ReplayEvidence evidence;
    std::uint64_t pause_epochs = 0;
    std::uint64_t pauses_handled = 0;
    std::uint64_t epoch_rejections = 0;
    std::uint64_t queue_overruns = 0;
    std::uint64_t stt_errors = 0;
    std::uint64_t invalid_batches = 0;
    std::uint64_t worker_losses = 0;
    std::uint64_t gate_drops = 0;
    std::uint64_t dropped_utterances = 0;
    std::uint64_t echo_drops = 0;
    bool stopped = false;
};

/// Copies the gate's cells and the counters into the outcome.
void read_run_cells(ReplayOutcome& outcome, const audio::CaptureGate& gate,
                    const pipeline::PipelineCounters& counters);

/// "REPLAY_EVIDENCE candidate=... stopped=..." (no line end); unset times print as -1.
std::string replay_evidence_line(const ReplayOutcome& outcome);

/// Success, or the text of the first rule the run breaks.
Status replay_verdict(const ReplayOutcome& outcome);

}  // namespace tsl::replay
