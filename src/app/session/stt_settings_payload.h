#pragma once
// The reply of the transcription settings commands: the model catalogue, what this machine can
// run (the pilot files inspected, never hashed), and which model is requested, recommended,
// effective and active. Thread-safe: reads the machine and the files, and takes the
// AudioSettingsState mutex (used even when poisoned) and the capture-state mutex only for short
// copies. Runs on the blocking-task pool.
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/wire/command_payloads.h"
#include "stt/selection/pilot_installation.h"

#include <vector>

namespace tsl::app {

/// Nemotron (recommended), Qwen and Parakeet (pilot), in this order.
std::vector<ModelCatalogEntry> model_catalog();

/// The payload for the state as it is now, with the availability of nemotron, qwen and parakeet
/// in `installation`. Never fails; a poisoned capture-state mutex ends the process.
SttSettingsPayload stt_settings_payload(AppState& state, AudioSettingsState& settings,
                                        const stt::PilotInstallation& installation);

}  // namespace tsl::app
