/*
 * Keeps one process-wide consent flag and hands out a cloud configuration only while it is set.
 * The functions that use the flag first run the one-time environment step, so the environment
 * can't overwrite a later choice: with the variable at "1", a first exchange to false returns true
 * and the flag then stays false.
 */
#include "stt_cloud/cloud_consent.h"

#include "common/text.h"
#include "stt/transcript_text.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tsl::stt_cloud {
namespace {

std::atomic<bool> g_consent{false};
std::once_flag g_environment_read;

}  // namespace

bool is_consent_value(std::string_view value) {
    if (!is_valid_utf8(value)) {
        return false;
    }
    const auto trimmed = stt::trim_unicode_space(value);
    return trimmed == "1" || trimmed == "true" || trimmed == "TRUE" || trimmed == "yes" ||
           trimmed == "YES";
}

void read_cloud_stt_consent() {
    std::call_once(g_environment_read, [] {
        const char* raw = std::getenv(kCloudSttConsentVariable);
        if (raw != nullptr && is_consent_value(raw)) {
            g_consent.store(true);
        }
    });
}

bool exchange_cloud_stt_consent(bool enabled) {
    read_cloud_stt_consent();
    return g_consent.exchange(enabled);
}

std::optional<CloudSttConfig> consented_cloud_config() {
    read_cloud_stt_consent();
    if (!g_consent.load()) {
        return std::nullopt;
    }
    return cloud_stt_config_from_env(std::nullopt);
}

}  // namespace tsl::stt_cloud
