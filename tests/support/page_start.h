#pragma once
// How long the real executable's page may take to give its first answer in the test display.
#include <chrono>

namespace tsl::test {

/// The page's start-up query of the capture state answered: a start that works gets there within
/// seconds, and only a loaded machine makes it slow. Generous, since on two processors shared with
/// other builds the test display and the web view's processes were seen taking over a minute.
inline constexpr std::chrono::milliseconds kPageStartLimit{120'000};

/// The log line that says so.
inline constexpr const char* kPageStartedLine = "[webview] capture state: ready (startup query)";

}  // namespace tsl::test
