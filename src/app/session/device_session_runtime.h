#pragma once
// The session runtime of the desktop program: engines from the environment's candidate, the
// consented cloud or the stored preference, and a capture thread that runs the capture loop over
// the microphone and loopback streams of the process's audio backend. Thread-safe: it keeps no
// state of its own.
#include "app/managed_states.h"
#include "app/session/session_runtime.h"

namespace tsl::app {

class DeviceSessionRuntime final : public SessionRuntime {
public:
    Result<PreparedEngines> prepare_engines(AppHandle& app, const EngineRequest& request) override;
    Status run_capture_pipeline(CaptureThreadContext& context) override;
};

/// Registers a DeviceSessionRuntime as the run's SessionRuntime (before the first command).
void manage_device_session_runtime(ManagedStates& states);

}  // namespace tsl::app
