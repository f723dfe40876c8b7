/*
 * Connects the session runtime interface to the engine preparation and to a capture pipeline over
 * the system audio host's devices.
 */
#include "app/session/device_session_runtime.h"

#include "app/session/capture_pipeline.h"
#include "app/session/session_engines.h"
#include "platform/audio/system_audio_host.h"

namespace tsl::app {

Result<PreparedEngines> DeviceSessionRuntime::prepare_engines(AppHandle& /*app*/,
                                                              const EngineRequest& request) {
    return prepare_session_engines(request);
}

Status DeviceSessionRuntime::run_capture_pipeline(CaptureThreadContext& context) {
    // The `app::` qualifier is needed: the bare name would find this member function, which hides
    // the free function of the same name.
    return app::run_capture_pipeline(
        context, session_device_capture(platform::audio::system_audio_host(), context));
}

void manage_device_session_runtime(ManagedStates& states) {
    states.manage<SessionRuntime>(std::make_shared<DeviceSessionRuntime>());
}

}  // namespace tsl::app
