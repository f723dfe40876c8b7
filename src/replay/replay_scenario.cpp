/*
 * Maps replay scenarios to display names and default lengths, and command-line text back to
 * scenarios. Parsing accepts several spellings for one scenario, while display gives one fixed
 * name, so the two are not inverses: "overlap" parses to the scenario shown as "Interjection".
 */
#include "replay/replay_scenario.h"

#include "common/text.h"

#include <array>
#include <utility>

namespace tsl::replay {

std::string_view display_name(ReplayScenario scenario) {
    switch (scenario) {
        case ReplayScenario::Short:
            return "Short";
        case ReplayScenario::Long:
            return "Long";
        case ReplayScenario::Interjection:
            return "Interjection";
        case ReplayScenario::PauseResume:
            return "PauseResume";
        case ReplayScenario::Stop:
            return "Stop";
    }
    // Reached only by a value outside the enumerators, so that every path returns a name.
    return "Short";
}

std::uint64_t default_seconds(ReplayScenario scenario) {
    switch (scenario) {
        case ReplayScenario::Long:
            return 15;
        case ReplayScenario::Interjection:
            return 6;
        // Short, PauseResume and Stop share this length.
        default:
            return 5;
    }
}

Result<ReplayScenario> parse_replay_scenario(std::string_view text) {
    // A new spelling must be entered in lower case, since the input is lowered before an exact
    // comparison. For example, " PAUSE " becomes "pause" and selects PauseResume.
    static constexpr std::array<std::pair<std::string_view, ReplayScenario>, 8> kNames{{
        {"short", ReplayScenario::Short},
        {"long", ReplayScenario::Long},
        {"interjection", ReplayScenario::Interjection},
        {"overlap", ReplayScenario::Interjection},
        {"pause-resume", ReplayScenario::PauseResume},
        {"pause_resume", ReplayScenario::PauseResume},
        {"pause", ReplayScenario::PauseResume},
        {"stop", ReplayScenario::Stop},
    }};
    const std::string name = to_lower_ascii(trim(text));
    for (const auto& [known, scenario] : kNames) {
        if (name == known) {
            return scenario;
        }
    }
    return fail(fmt::format(
        "unknown replay scenario '{}'; expected short, long, interjection, pause-resume or stop",
        name));
}

}  // namespace tsl::replay
