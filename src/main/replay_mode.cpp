#include "main/modes.h"

#include "replay/replay_run.h"
#include "stt/selection/engine_construction.h"

#include <iostream>

namespace tsl::cli {

// Arguments, then both tracks, then the engines of the explicit candidate (never another one),
// then the run itself.
Status run_replay_mode(const Args& args) {
    auto parsed = parse_replay_args(args);
    if (!parsed) {
        return fail(parsed.error());
    }
    auto plan = replay::plan_replay(parsed->request);
    if (!plan) {
        return fail(plan.error());
    }
    const stt::ExplicitCandidate candidate{parsed->model, parsed->runtime, parsed->candidate};
    auto engines = stt::build_explicit_engines(candidate, parsed->language);
    if (!engines) {
        return fail(engines.error());
    }
    return replay::run_replay_plan(std::move(*plan), stt::to_string(parsed->candidate),
                                   std::move(engines->user), std::move(engines->other), std::cout);
}

}  // namespace tsl::cli
