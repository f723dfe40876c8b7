#pragma once
// Where a program looks for its pilot files and which pins it accepts. The program itself defines
// installed_pilot(): the product's definition is generated after the runtimes are linked (the
// "stt" folder beside the executable, then the checkout's "stt" fixed at build time, with the
// committed pins); a test-only build of the executable links its own definition instead (one
// test folder of the build tree, with the pins of the files generated there). Thread-safe.
#include "stt/candidate/pilot_pins.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace tsl::stt {

struct PilotInstallation {
    /// The "stt" folders that may hold the pilot files, in search order.
    std::vector<std::filesystem::path> roots;
    PilotPins pins;
};

/// This program's roots (computed afresh) and its compiled-in pins.
PilotInstallation installed_pilot();

/// The "stt" folder in the resource folder when that is known, then `build_time_root`, with
/// consecutive equal entries removed.
std::vector<std::filesystem::path> stt_resource_roots(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::filesystem::path& build_time_root);

}  // namespace tsl::stt
