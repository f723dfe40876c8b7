#pragma once
// The process-wide cloud transcription consent: one atomic flag, false at process start, which
// the environment may set once (TESSALINE_CLOUD_STT_CONSENT) before its first read or write.
// Thread-safe.
#include "stt_cloud/cloud_config.h"

#include <optional>
#include <string_view>

namespace tsl::stt_cloud {

/// Exactly "1", "true", "TRUE", "yes" or "YES" after trimming white space.
bool is_consent_value(std::string_view value);

/// The environment-consent step; runs once per process, later calls wait for it and do nothing.
void read_cloud_stt_consent();

/// Sets the flag (after the environment-consent step) and returns its previous value.
bool exchange_cloud_stt_consent(bool enabled);

/// A configuration without language, only while the consent flag is set.
std::optional<CloudSttConfig> consented_cloud_config();

}  // namespace tsl::stt_cloud
