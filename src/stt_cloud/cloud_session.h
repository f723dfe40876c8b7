#pragma once
// Activation of a cloud engine for one speaker. Thread-safe.
#include "common/error.h"
#include "stt/engine.h"
#include "stt_cloud/cloud_config.h"
#include "stt_cloud/realtime_exchange.h"

#include <functional>
#include <optional>
#include <string>

namespace tsl::stt_cloud {

using CloudRuntimeMaker = std::function<Result<CloudRuntime>()>;

/// None without a configuration (silently). Otherwise the speaker's cloud engine with the
/// configuration's URL, model and key and `language`, announced on standard output with
/// "[stt] CLOUD STT ACTIVE — ..."; or none after printing "[stt] cloud STT requested but could
/// not be initialised ({:#}) — staying on-device" to standard error when its runtime cannot be
/// made. The API key is never printed.
stt::SttEnginePtr open_cloud_session(const std::optional<CloudSttConfig>& config,
                                     const std::optional<std::string>& language,
                                     const CloudRuntimeMaker& make_runtime = CloudRuntime::create);

}  // namespace tsl::stt_cloud
