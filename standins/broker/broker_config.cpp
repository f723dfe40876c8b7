/*
 * Turns environment lookups into one BrokerConfig and stops at the first bad value, so a caller
 * gets either a complete configuration or one error text. The provider is settled first, because
 * its catalogue entry supplies the default model and its id selects the base-URL row. Values read
 * through non_blank count as unset when blank; the provider id, the local flag, the token and the
 * proof key are looked up raw. Nothing is kept between calls.
 */
#include "broker_config.h"

#include "loopback_url.h"
#include "session_proof.h"
#include "upgrade_token.h"

#include "common/text.h"
#include "provider/provider_catalogue.h"
#include "common/whole_number.h"

#include <fmt/format.h>

namespace tsl::standin {
namespace {

/// Where a cloud provider's base URL comes from; the mock has none.
struct ProviderEndpoint {
    std::string_view provider_id;
    std::string_view url_variable;
    std::string_view default_url;
};

// A provider without a row here skips the base-URL step and keeps an empty base_url.
constexpr ProviderEndpoint kEndpoints[] = {
    {provider::kAnthropicProviderId, "TESSALINE_BROKER_ANTHROPIC_URL", kDefaultAnthropicUrl},
    {provider::kOpenAiLiveProviderId, "TESSALINE_BROKER_OPENAI_URL", kDefaultOpenAiUrl},
};

// Null is an ordinary answer meaning "no base URL to read", not an error. The pointer refers to
// the static table, so it stays valid.
const ProviderEndpoint* find_endpoint(std::string_view provider_id) {
    for (const auto& endpoint : kEndpoints) {
        if (endpoint.provider_id == provider_id) {
            return &endpoint;
        }
    }
    return nullptr;
}

/// A set variable that is not blank, trimmed.
std::optional<std::string> non_blank(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || trim(*value).empty()) {
        return std::nullopt;
    }
    return std::string(trim(*value));
}

}  // namespace

// An id missing from the catalogue is returned as its own name; that view refers to the caller's
// text, which must outlive it.
std::string_view provider_display_name(std::string_view id) {
    const auto* entry = provider::find_provider(id);
    return entry != nullptr ? entry->display_name : id;
}

Result<BrokerConfig> load_broker_config(const EnvLookup& env) {
    BrokerConfig config;
    // The application sets a catalogue identifier exactly; it is compared as it is.
    std::string provider = env("TESSALINE_LLM_PROVIDER").value_or("");
    // Unset and empty both select the mock, but the value is not trimmed: " " goes to the
    // catalogue lookup as it stands.
    if (provider.empty()) {
        provider = provider::kMockProviderId;
    }
    const provider::ProviderCatalogEntry* entry = provider::find_provider(provider);
    if (entry == nullptr) {
        return fail(fmt::format(
            "TESSALINE_LLM_PROVIDER names an unknown provider '{}'; expected mock, anthropic or "
            "openai-live",
            provider));
    }
    config.provider.id = provider;
    config.provider.credential = non_blank(env, "TESSALINE_PROVIDER_CREDENTIAL");
    config.provider.model =
        non_blank(env, "TESSALINE_MODEL").value_or(std::string(entry->default_model.value_or("")));
    if (const ProviderEndpoint* endpoint = find_endpoint(provider)) {
        const auto url =
            non_blank(env, endpoint->url_variable).value_or(std::string(endpoint->default_url));
        // The built-in default passes through the same check as a configured URL, and base_url
        // takes what the check returns, not the raw text.
        auto base = check_provider_base_url(endpoint->url_variable, url);
        if (!base) {
            return fail(std::move(base).error());
        }
        config.provider.base_url = std::move(*base);
    }
    config.provider.ca_file = non_blank(env, "SSL_CERT_FILE");

    if (const auto interval = non_blank(env, "TESSALINE_MOCK_DELTA_INTERVAL_MS")) {
        auto ms = parse_whole_number(*interval);
        // 0 and 10000 are accepted, 10001 is not. When the variable is unset, the 15 ms from
        // ProviderConfig stays.
        if (!ms || *ms > 10000) {
            return fail(fmt::format(
                "TESSALINE_MOCK_DELTA_INTERVAL_MS must be a whole number of milliseconds up to "
                "10000; got {}",
                *interval));
        }
        config.provider.mock_delta_interval = std::chrono::milliseconds(*ms);
    }

    if (const auto url = non_blank(env, "TESSALINE_URL")) {
        auto port = listen_port_from("TESSALINE_URL", *url);
        if (!port) {
            return fail(std::move(port).error());
        }
        config.listen_port = *port;
    }
    if (const auto parent = non_blank(env, "TESSALINE_PARENT_PID")) {
        auto pid = parse_whole_number(*parent);
        // The upper bound is 2147483647, the largest signed 32-bit value, so the cast below cannot
        // overflow.
        if (!pid || *pid == 0 || *pid > 0x7fffffff) {
            return fail(fmt::format("TESSALINE_PARENT_PID must be a process id; got {}", *parent));
        }
        config.parent_pid = static_cast<std::int64_t>(*pid);
    }
    // Only the exact text "1" sets the flag; "true", " 1" and an unset variable leave it false.
    config.local = env("TESSALINE_LOCAL_BROKER") == std::optional<std::string>("1");
    // The lookup result is handed over without non_blank, so the reader can tell an unset variable
    // from a blank one.
    auto token = read_upgrade_token("TESSALINE_BROKER_TOKEN", env("TESSALINE_BROKER_TOKEN"));
    if (!token) {
        return fail(std::move(token).error());
    }
    config.token = std::move(*token);
    auto proof_key =
        read_proof_key("TESSALINE_BROKER_PROOF_KEY", env("TESSALINE_BROKER_PROOF_KEY"));
    if (!proof_key) {
        return fail(std::move(proof_key).error());
    }
    config.proof_key = std::move(*proof_key);
    return config;
}

}  // namespace tsl::standin
