/*
 * Turns a replay request into frame pairs, then drives those pairs through the replay pipeline to
 * a verdict. Planning works on the two track files alone and ends at the first rule they break;
 * running takes the finished plan by value and moves its pairs into the feeder's source. The gate,
 * the counters and the mutex-guarded evidence are shared with the pipeline, so they are copied
 * into the outcome only after the feeder has been joined.
 */
#include "replay/replay_run.h"

#include "replay/replay_pipeline.h"
#include "replay/replay_report.h"

namespace tsl::replay {
namespace {

// At 30 ms a pair this is 720 ms, which leaves room for the earliest resume boundary of 540 ms.
constexpr std::size_t kLifecyclePairs = 24;

// The division comes first and drops the remainder: 50 pairs give 30 * 16 + 300 = 780 ms, and the
// minimum of 24 pairs gives 540 ms.
std::uint64_t resume_boundary_ms(std::size_t pairs) {
    return 30 * (pairs / 3) + 300;
}

}  // namespace

Result<ReplayPlan> plan_replay(const ReplayRequest& request) {
    const std::size_t length = request.seconds * kSamplesPerSecond;
    auto user = read_replay_wav(request.user_path, length);
    if (!user) {
        return fail(user.error());
    }
    auto other = read_replay_wav(request.other_path, length);
    if (!other) {
        return fail(other.error());
    }
    // This branch needs no test for empty input, because the excerpt builder refuses a short
    // recording and otherwise returns a full six-second track.
    if (request.scenario == ReplayScenario::Interjection) {
        if (request.seconds != kInterjectionSeconds) {
            return fail(fmt::format("interjection replay requires exactly {} seconds",
                                    kInterjectionSeconds));
        }
        auto inserted = interjection_other_track(*other);
        if (!inserted) {
            return fail(inserted.error());
        }
        other = std::move(inserted);
    } else if (user->samples.empty() && other->samples.empty()) {
        return fail("replay inputs contain no samples");
    }
    // The longer track decides the count, and the shorter one is padded with silence.
    const std::size_t count = replay_pair_count(*user, *other);
    const bool lifecycle =
        request.scenario == ReplayScenario::PauseResume || request.scenario == ReplayScenario::Stop;
    if (lifecycle && count < kLifecyclePairs) {
        return fail(
            fmt::format("replay scenario {} needs at least {} source frames ({} ms) for its "
                        "lifecycle edge",
                        display_name(request.scenario), kLifecyclePairs, kLifecyclePairs * 30));
    }
    ReplayPlan plan;
    plan.scenario = request.scenario;
    plan.seconds = request.seconds;
    plan.pairs = build_replay_frames(*user, *other, 0, count);
    // An interjection replay always reports cropped, since its built track sets the flag itself.
    plan.cropped = user->cropped || other->cropped;
    plan.partial_tail_sides = (user->partial_tail ? 1 : 0) + (other->partial_tail ? 1 : 0);
    return plan;
}

Status run_replay_plan(ReplayPlan plan, std::string_view candidate, stt::SttEnginePtr user_engine,
                       stt::SttEnginePtr other_engine, std::ostream& out,
                       std::chrono::nanoseconds pace, ReplaySegmentObserver observer) {
    const audio::CaptureGate gate = audio::new_capture_shared_state();
    const auto counters = pipeline::new_pipeline_counters();
    auto evidence = std::make_shared<GuardedEvidence>();
    ReplayOutcome outcome;
    outcome.candidate = std::string(candidate);
    outcome.scenario = plan.scenario;
    outcome.seconds = plan.seconds;
    // The pair count must be taken here, before the pairs are moved out of the plan.
    outcome.source_frames = plan.pairs.size();
    outcome.cropped = plan.cropped;
    outcome.partial_tail_sides = plan.partial_tail_sides;

    ReplaySource source;
    source.pairs = std::move(plan.pairs);
    source.gate = gate;
    source.scenario = plan.scenario;
    source.pace = pace;
    // These two handles are copied out because the source is moved into the pipeline arguments,
    // yet both are needed after the run.
    const auto tail = source.tail_pairs;
    const auto feeder = source.feeder;
    if (plan.scenario == ReplayScenario::Interjection) {
        // Written without the lock, as no other thread holds the evidence yet.
        evidence->evidence.exact_source_endpoint_ms = kInterjectionEndpointMs;
    }
    if (plan.scenario == ReplayScenario::PauseResume) {
        evidence->evidence.resume_boundary_ms = resume_boundary_ms(outcome.source_frames);
    }
    evidence->evidence.start = std::chrono::steady_clock::now();

    ReplayPipelineArgs args;
    args.capture = std::move(source);
    args.user_engine = std::move(user_engine);
    args.other_engine = std::move(other_engine);
    args.gate = gate;
    args.headset_mode = false;
    args.hangover_ms = 600;
    args.max_utterance_ms = 5000;
    args.collector = ReplayCollector{evidence, gate, std::move(observer)};
    args.redact_transcripts = true;
    args.counters = counters;
    Status ran;
    try {
        ran = run_replay_pipeline(std::move(args));
    } catch (...) {
        // The loop has stopped the capture: the feeder ends before its next pair.
        join_replay_feeder(*feeder);
        throw;
    }
    // The join comes before the run's own status, so a feeder failure is the one reported when
    // both went wrong.
    if (join_replay_feeder(*feeder)) {
        return fail("replay capture thread panicked");
    }
    if (!ran) {
        return ran;
    }
    outcome.tail_frames = tail->load();
    {
        std::lock_guard lock(evidence->mutex);
        outcome.evidence = evidence->evidence;
    }
    read_run_cells(outcome, gate, *counters);
    // Printed and flushed ahead of the verdict, so a run that breaks a rule still leaves its
    // evidence line.
    out << replay_evidence_line(outcome) << std::endl;
    return replay_verdict(outcome);
}

}  // namespace tsl::replay
