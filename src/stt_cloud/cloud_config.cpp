#include "stt_cloud/cloud_config.h"

#include "common/text.h"
#include "stt/transcript_text.h"

#include <cstdlib>

namespace tsl::stt_cloud {

std::optional<std::string> env_nonempty(const char* name) {
    const char* raw = std::getenv(name);
    if (raw == nullptr || !is_valid_utf8(raw)) {
        return std::nullopt;
    }
    const auto trimmed = stt::trim_unicode_space(raw);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::optional<CloudSttConfig> cloud_stt_config_from_env(std::optional<std::string> language) {
    auto api_key = env_nonempty(kCloudSttApiKeyVariable);
    if (!api_key) {
        return std::nullopt;
    }
    return CloudSttConfig{env_nonempty(kCloudSttUrlVariable).value_or(kDefaultCloudSttUrl),
                          env_nonempty(kCloudSttModelVariable).value_or(kDefaultCloudSttModel),
                          std::move(*api_key), std::move(language)};
}

bool cloud_stt_configured() {
    return cloud_stt_config_from_env(std::nullopt).has_value();
}

}  // namespace tsl::stt_cloud
