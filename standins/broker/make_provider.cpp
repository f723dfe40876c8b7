/*
 * Chooses the provider by the configured id: two ids give a CloudProvider with differing API
 * arguments, and any other id gives the offline mock.
 */
#include "broker_config.h"
#include "cloud_provider.h"
#include "mock_provider.h"

namespace tsl::standin {

std::unique_ptr<Provider> make_provider(const BrokerConfig& config) {
    if (config.provider.id == "anthropic") {
        return std::make_unique<CloudProvider>(config.provider, anthropic_api());
    }
    if (config.provider.id == "openai-live") {
        return std::make_unique<CloudProvider>(config.provider, openai_api());
    }
    return std::make_unique<MockProvider>(config.provider.mock_delta_interval);
}

}  // namespace tsl::standin
