// Builds without the speech engine (sanitizer, fuzz): no session can prepare engines.
#include "app/session/session_engines.h"

namespace tsl::app {

Result<PreparedEngines> prepare_session_engines(const EngineRequest& /*request*/) {
    return fail("the speech-to-text engines are not part of this build");
}

}  // namespace tsl::app
