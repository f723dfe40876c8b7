#pragma once
// Engine preparation for a desktop session: the environment's explicit candidate, or the
// consented cloud with the whisper model beside the program. Builds without the speech engine
// (the sanitizer and fuzz builds) answer that the engines are not part of the build. Runs on a
// worker of the blocking-task pool; the engines it returns are not yet shared.
#include "app/session/session_runtime.h"
#include "common/error.h"

namespace tsl::app {

/// The pair of engines for the request, preloaded, with their description. The stored
/// preference's pilot models need runtimes this build does not have: that route fails.
Result<PreparedEngines> prepare_session_engines(const EngineRequest& request);

}  // namespace tsl::app
