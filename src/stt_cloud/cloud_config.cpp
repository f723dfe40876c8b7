/*
 * Reads the cloud settings from environment variables and holds the API key once it has been taken
 * out of the environment. Until that happens the key is looked up afresh on each call; afterwards
 * only the held value counts, even when there was none. URL and model are read from the
 * environment each time.
 */
#include "stt_cloud/cloud_config.h"

#include "common/text.h"
#include "stt/transcript_text.h"

#include "common/secret_bytes.h"

#include <cstdlib>
#include <cstring>

namespace tsl::stt_cloud {
namespace {

// The flag tells "not taken yet" from "taken, but there was no key"; in the second case the
// environment is not consulted again.
struct TakenApiKey {
    bool taken = false;
    std::optional<SecretBytes> key;
};

// Written once by take_cloud_api_key_from_environment before other threads exist; read-only
// afterwards.
TakenApiKey& taken_api_key() {
    static TakenApiKey held;
    return held;
}

std::optional<std::string> api_key() {
    const TakenApiKey& held = taken_api_key();
    if (!held.taken) {
        return env_nonempty(kCloudSttApiKeyVariable);
    }
    if (!held.key) {
        return std::nullopt;
    }
    return std::string(held.key->view());
}

}  // namespace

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

void take_cloud_api_key_from_environment() {
    TakenApiKey& held = taken_api_key();
    if (held.taken) {
        return;
    }
    held.taken = true;
    // The temporary string is wiped as soon as its bytes have been copied.
    if (auto value = env_nonempty(kCloudSttApiKeyVariable)) {
        held.key = SecretBytes::copy_of(*value);
        wipe_secret(*value);
    }
    // Outside the block above, so that a blank or non-UTF-8 value is overwritten too. It must come
    // before unsetenv, after which getenv no longer finds the bytes.
    if (char* raw = std::getenv(kCloudSttApiKeyVariable)) {
        wipe_bytes({reinterpret_cast<std::uint8_t*>(raw), std::strlen(raw)});
    }
    ::unsetenv(kCloudSttApiKeyVariable);
}

std::optional<CloudSttConfig> cloud_stt_config_from_env(std::optional<std::string> language) {
    auto key = api_key();
    if (!key) {
        return std::nullopt;
    }
    // A blank or non-UTF-8 URL or model counts as unset and gets the default.
    return CloudSttConfig{env_nonempty(kCloudSttUrlVariable).value_or(kDefaultCloudSttUrl),
                          env_nonempty(kCloudSttModelVariable).value_or(kDefaultCloudSttModel),
                          std::move(*key), std::move(language)};
}

bool cloud_stt_configured() {
    return cloud_stt_config_from_env(std::nullopt).has_value();
}

}  // namespace tsl::stt_cloud
