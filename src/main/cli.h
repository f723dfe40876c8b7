#pragma once
// Process entry: picks the desktop run or a command-line mode and turns its outcome into the exit
// code (0 done, 1 error report on standard error, 2 unknown mode with the usage text).
#include "main/mode_arguments.h"

namespace tsl::cli {

int run_main(const Args& args);

/// The usage text printed for a mode name that matches no mode.
std::string unknown_mode_text(std::string_view mode);

}  // namespace tsl::cli
