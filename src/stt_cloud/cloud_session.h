#pragma once
// Activation of a cloud engine for one speaker. Thread-safe.
#include "stt/engine.h"
#include "stt_cloud/cloud_config.h"

#include <optional>
#include <string>

namespace tsl::stt_cloud {

/// None without a configuration (silently). Otherwise the speaker's cloud engine, or none after
/// printing "[stt] cloud STT requested but could not be initialised ({:#}) — staying on-device"
/// to standard error. The API key is never printed.
stt::SttEnginePtr open_cloud_session(const std::optional<CloudSttConfig>& config,
                                     const std::optional<std::string>& language);

}  // namespace tsl::stt_cloud
