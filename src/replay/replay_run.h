#pragma once
// One replay from its two track files to its verdict: the tracks are read and cut into pairs
// first (every track error before any engine is built), then the engines the caller built run
// through the replay pipeline, the feeder is joined and the evidence line printed before the
// verdict. Runs on the calling thread.
#include "common/error.h"
#include "replay/replay_capture.h"
#include "replay/replay_pipeline.h"
#include "replay/replay_scenario.h"
#include "replay/replay_tracks.h"
#include "stt/engine.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tsl::replay {

struct ReplayRequest {
    std::string user_path;
    std::string other_path;
    ReplayScenario scenario = ReplayScenario::Short;
    std::uint64_t seconds = 5;
};

/// The pairs of a replay and what the evidence line says about its tracks.
struct ReplayPlan {
    ReplayScenario scenario = ReplayScenario::Short;
    std::uint64_t seconds = 5;
    std::vector<ReplayFramePair> pairs;
    bool cropped = false;
    std::uint64_t partial_tail_sides = 0;
};

/// Reads the user track, then the other track, builds the interjection's other track, checks
/// the scenario's rules and builds the pairs.
Result<ReplayPlan> plan_replay(const ReplayRequest& request);

/// Runs the plan with the two engines (user, other), prints the evidence line to `out` and
/// returns the verdict. `pace` is the feeder's interval (30 ms for a real replay); `observer`, when
/// set, sees every delivered segment with its timing.
Status run_replay_plan(ReplayPlan plan, std::string_view candidate, stt::SttEnginePtr user_engine,
                       stt::SttEnginePtr other_engine, std::ostream& out,
                       std::chrono::nanoseconds pace = kReplayPace,
                       ReplaySegmentObserver observer = {});

}  // namespace tsl::replay
