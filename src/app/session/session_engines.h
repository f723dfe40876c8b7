#pragma once
// Engine preparation for a desktop session: the environment's explicit candidate, the consented
// cloud with the whisper model beside the program, or the stored preference over the program's
// pilot installation. Builds without the speech engine (the sanitizer and fuzz builds) answer
// that the engines are not part of the build and have no pilot installation. Runs on a worker of
// the blocking-task pool; the engines it returns are not yet shared.
#include "app/session/session_runtime.h"
#include "common/error.h"

namespace tsl::app {

/// The pair of engines for the request, preloaded, with their description; on the preference
/// route a fall-back notice is printed as "[stt] {}".
Result<PreparedEngines> prepare_session_engines(const EngineRequest& request);

/// The engines of a stored preference with its fall-back to Nemotron; prints nothing.
Result<PreparedEngines> activate_session_preference(SttPreference preference,
                                                    const std::optional<std::string>& language);

/// The program's own pilot installation (none in builds without the speech engine).
stt::PilotInstallation session_pilot_installation();

}  // namespace tsl::app
