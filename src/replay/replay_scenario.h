#pragma once
// The scripted lifecycles of a replay: their command-line names, display names and default
// lengths. Pure functions.
#include "common/error.h"

#include <cstdint>
#include <string_view>

namespace tsl::replay {

enum class ReplayScenario { Short, Long, Interjection, PauseResume, Stop };

/// "Short", "Long", "Interjection", "PauseResume", "Stop".
std::string_view display_name(ReplayScenario scenario);

/// The replay length in seconds when none is given.
std::uint64_t default_seconds(ReplayScenario scenario);

/// Trimmed and ASCII lower-cased, then "short", "long", "interjection" or "overlap",
/// "pause-resume", "pause_resume" or "pause", "stop"; else "unknown replay scenario '{}'; expected
/// short, long, interjection, pause-resume or stop" with the normalised text.
Result<ReplayScenario> parse_replay_scenario(std::string_view text);

}  // namespace tsl::replay
