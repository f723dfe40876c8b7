/*
 * Reduces a finished replay to one line of figures and a pass or fail verdict. read_run_cells
 * first copies the gate's and the pipeline's atomics into the outcome, which both the line and the
 * verdict then read. The verdict checks failures common to all scenarios before the scenario's own
 * conditions, and the interjection scenario adds timing checks on top of the finals it needs.
 */
#include "replay/replay_report.h"

#include "replay/replay_tracks.h"

#include <cstdint>

namespace tsl::replay {
namespace {

// Keeps a missing measurement apart from a real 0, which is a possible value for the delay and the
// visibility times.
std::int64_t or_minus_one(const std::optional<std::uint64_t>& value) {
    return value ? static_cast<std::int64_t>(*value) : -1;
}

std::string_view word(bool value) {
    return value ? "true" : "false";
}

Status interjection_verdict(const ReplayEvidence& e) {
    // Each optional is tested before it is read, and the first failing check decides the message,
    // so the order of the checks is also the order in which problems are reported.
    if (!e.other_visible_delay_ms) {
        return fail("interjection replay has no Other visible-delay measurement");
    }
    // A delay of 1500 ms still passes and 1501 fails.
    if (*e.other_visible_delay_ms > 1500) {
        return fail(
            fmt::format("interjection Other final took {} ms after its exact one-second "
                        "source ended",
                        *e.other_visible_delay_ms));
    }
    if (!e.min_user_final_ms) {
        return fail("interjection replay has no User final duration");
    }
    // The shortest final decides, so a single 999 ms fragment fails the run however long the other
    // User finals are; exactly 1000 ms passes.
    if (*e.min_user_final_ms < 1000) {
        return fail(fmt::format("interjection replay split User into a {} ms fragment",
                                *e.min_user_final_ms));
    }
    if (!e.first_other_visible_ms) {
        return fail("interjection replay has no Other visibility measurement");
    }
    if (!e.first_user_visible_ms) {
        return fail("interjection replay has no User visibility measurement");
    }
    if (!e.exact_source_endpoint_ms) {
        return fail("interjection replay has no exact source endpoint");
    }
    // Tested separately because the delay above is clamped at 0 and so cannot show a final that
    // came too early.
    if (*e.first_other_visible_ms < *e.exact_source_endpoint_ms) {
        return fail(
            "interjection Other final was visible before its exact one-second source ended");
    }
    // A tie fails: with both first seen at 4200 ms, Other was not visible ahead of User.
    if (*e.first_other_visible_ms >= *e.first_user_visible_ms) {
        return fail(
            "interjection Other final was not visible while the overlapping User turn remained "
            "active");
    }
    return {};
}

}  // namespace

// Each value is loaded on its own, so the copy is one consistent picture only after the workers
// and the feeder have ended.
void read_run_cells(ReplayOutcome& outcome, const audio::CaptureGate& gate,
                    const pipeline::PipelineCounters& counters) {
    outcome.pause_epochs = gate->pause_epoch.load();
    outcome.pauses_handled = gate->pauses_handled.load();
    outcome.gate_drops = gate->frames_dropped.load();
    outcome.dropped_utterances = gate->live_overruns.load();
    outcome.echo_drops = gate->echo_drops.load();
    outcome.stopped = gate->stopped.load();
    outcome.epoch_rejections = counters.epoch_rejections.load();
    outcome.queue_overruns = counters.queue_overruns.load();
    outcome.stt_errors = counters.stt_errors.load();
    outcome.invalid_batches = counters.invalid_batches.load();
    outcome.worker_losses = counters.worker_losses.load();
}

std::string replay_evidence_line(const ReplayOutcome& o) {
    const ReplayEvidence& e = o.evidence;
    // The values are matched to the names by position alone; a new field needs its name and its
    // argument at the same place in both lists.
    return fmt::format(
        "REPLAY_EVIDENCE candidate={} scenario={} max_seconds={} source_frames={} "
        "eof_tail_frames={} cropped={} partial_tail_sides={} finals={} user_finals={} "
        "other_finals={} punctuation_finals={} post_resume_finals={} first_user_visible_ms={} "
        "first_other_visible_ms={} other_visible_delay_ms={} min_user_final_ms={} "
        "rejected_outputs={} timestamp_regressions={} pause_epochs={} epoch_rejections={} "
        "queue_overruns={} stt_errors={} invalid_batches={} worker_losses={} gate_drops={} "
        "dropped_utterances={} echo_drops={} stopped={}",
        o.candidate, display_name(o.scenario), o.seconds, o.source_frames, o.tail_frames,
        word(o.cropped), o.partial_tail_sides, e.finals, e.user_finals, e.other_finals,
        e.punctuation_finals, e.post_resume_finals, or_minus_one(e.first_user_visible_ms),
        or_minus_one(e.first_other_visible_ms), or_minus_one(e.other_visible_delay_ms),
        or_minus_one(e.min_user_final_ms), e.rejected_outputs, e.timestamp_regressions,
        o.pause_epochs, o.epoch_rejections, o.queue_overruns, o.stt_errors, o.invalid_batches,
        o.worker_losses, o.gate_drops, o.dropped_utterances, o.echo_drops, word(o.stopped));
}

// The messages point to evidence "above", so the evidence line has to be printed before a failure
// from here. The epoch rejections, dropped utterances and echo drops appear in that line but do
// not affect the verdict.
Status replay_verdict(const ReplayOutcome& o) {
    const ReplayEvidence& e = o.evidence;
    if (o.stt_errors > 0 || o.invalid_batches > 0 || o.worker_losses > 0 || o.queue_overruns > 0 ||
        e.rejected_outputs > 0 || e.timestamp_regressions > 0) {
        return fail("replay observed a native pipeline failure; see scalar evidence above");
    }
    switch (o.scenario) {
        case ReplayScenario::Short:
        case ReplayScenario::Long:
        case ReplayScenario::Interjection:
            if (e.user_finals == 0 || e.other_finals == 0) {
                return fail(
                    "replay is missing a final for one or both speakers; see scalar evidence "
                    "above");
            }
            return o.scenario == ReplayScenario::Interjection ? interjection_verdict(e) : Status{};
        case ReplayScenario::PauseResume:
            // Exactly one pause is required, and it must have had an effect: the pause was
            // handled, frames were dropped at the gate and a final followed the resume.
            if (o.pause_epochs == 1 && o.pauses_handled > 0 && o.gate_drops > 0 &&
                e.post_resume_finals > 0) {
                return {};
            }
            return fail(
                "pause-resume replay did not produce a post-resume final; see scalar "
                "evidence above");
        case ReplayScenario::Stop:
            // The flag alone decides; a stop run needs no finals, since it may end before either
            // speaker has one.
            if (o.stopped) {
                return {};
            }
            return fail("stop replay never reached its stop edge");
    }
    return {};
}

}  // namespace tsl::replay
