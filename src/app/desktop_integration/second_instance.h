#pragma once
// What the running copy does when the desktop program is started a second time: it says so and
// brings its window to the front. Event-loop thread.
#include "app/app_handle.h"

#include <string>
#include <vector>

namespace tsl::app {

/// Prints "[app] a second Tessaline was launched - focusing the running one instead", then
/// unminimises, shows and focuses the window "main" (each step tried whatever the one before
/// did). The second start's arguments and working folder are ignored.
void on_second_instance(AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

}  // namespace tsl::app
