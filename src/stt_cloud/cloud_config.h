#pragma once
// The cloud transcription configuration, read from the environment. The API key is a secret:
// nothing here prints or logs it. The program takes the key out of its environment once at start
// (take_cloud_api_key_from_environment, before any other thread runs); afterwards every function
// here only reads and is thread-safe.
#include <optional>
#include <string>

namespace tsl::stt_cloud {

inline constexpr const char* kCloudSttConsentVariable = "TESSALINE_CLOUD_STT_CONSENT";
inline constexpr const char* kCloudSttApiKeyVariable = "TESSALINE_CLOUD_STT_API_KEY";
inline constexpr const char* kCloudSttUrlVariable = "TESSALINE_CLOUD_STT_URL";
inline constexpr const char* kCloudSttModelVariable = "TESSALINE_CLOUD_STT_MODEL";

/// The provider's realtime WebSocket endpoint, used when TESSALINE_CLOUD_STT_URL is unset.
inline constexpr const char* kDefaultCloudSttUrl = "wss://api.openai.com/v1/realtime";
inline constexpr const char* kDefaultCloudSttModel = "gpt-realtime-whisper";

struct CloudSttConfig {
    std::string url;
    std::string model;
    std::string api_key;
    std::optional<std::string> language;
};

/// The variable's value trimmed of white space; none when unset, not valid UTF-8, or blank.
std::optional<std::string> env_nonempty(const char* name);

/// Keeps the API key's value (trimmed, when not blank) in wiped memory for the rest of the run,
/// overwrites the variable's bytes and removes it from the environment, so that no child or web
/// process inherits it. Only the first call reads; call it before any other thread starts.
void take_cloud_api_key_from_environment();

/// None without an API key (the one taken at start, or while none was taken the variable's
/// current value); else the key, the URL and model (or their defaults) and `language`.
std::optional<CloudSttConfig> cloud_stt_config_from_env(std::optional<std::string> language);

/// Whether cloud_stt_config_from_env yields a configuration; the consent flag is not looked at.
bool cloud_stt_configured();

}  // namespace tsl::stt_cloud
