#pragma once
// What the stand-in broker is told by its environment: the provider and its credential, the
// listening address, the parent to watch and the provider base URLs. Pure: the environment comes
// in as a lookup function.
#include "common/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::standin {

/// One environment variable, none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct ProviderConfig {
    /// "mock", "anthropic" or "openai-live".
    std::string id;
    /// Never logged.
    std::optional<std::string> credential;
    /// The selected model, else the provider's default (empty for the mock).
    std::string model;
    /// Base URL without trailing "/" (cloud providers only).
    std::string base_url;
    /// CA bundle for TLS peer verification, from SSL_CERT_FILE; none: the system's.
    std::optional<std::string> ca_file;
    /// Pause between two deltas of the offline mock.
    std::chrono::milliseconds mock_delta_interval{15};
};

struct BrokerConfig {
    ProviderConfig provider;
    std::uint16_t listen_port = 0;
    /// The process to outlive, none when not told.
    std::optional<std::int64_t> parent_pid;
    /// Started by the application (TESSALINE_LOCAL_BROKER=1).
    bool local = false;
    /// What every socket upgrade must carry (TESSALINE_BROKER_TOKEN); none: no token is asked
    /// for. Never logged.
    std::optional<std::string> token;
    /// The key the "started" frame proves itself with (TESSALINE_BROKER_PROOF_KEY); none: no
    /// proof is given. Never logged.
    std::optional<std::string> proof_key;
};

inline constexpr std::string_view kDefaultAnthropicUrl = "https://api.anthropic.com";
inline constexpr std::string_view kDefaultOpenAiUrl = "https://api.openai.com";

/// Reads the configuration. Fails with a text naming the variable that is wrong.
Result<BrokerConfig> load_broker_config(const EnvLookup& env);

/// The display name of a provider id, for messages.
std::string_view provider_display_name(std::string_view id);

}  // namespace tsl::standin
