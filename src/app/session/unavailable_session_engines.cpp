// Builds without the speech engine (sanitizer, fuzz): no session can prepare engines, and there
// is no pilot installation to look in.
#include "app/session/session_engines.h"

namespace tsl::app {
namespace {

constexpr const char* kNoEngines = "the speech-to-text engines are not part of this build";

}  // namespace

Result<PreparedEngines> prepare_session_engines(const EngineRequest& /*request*/) {
    return fail(kNoEngines);
}

Result<PreparedEngines> activate_session_preference(
    SttPreference /*preference*/, const std::optional<std::string>& /*language*/) {
    return fail(kNoEngines);
}

stt::PilotInstallation session_pilot_installation() {
    return {};
}

}  // namespace tsl::app
