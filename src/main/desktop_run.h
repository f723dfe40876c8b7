#pragma once
// The desktop application run: start-up, event loop and shut-down. Returns the exit code.
#include <string>

namespace tsl::cli {

int run_desktop(const std::string& playbook);

}  // namespace tsl::cli
