#pragma once
// A suggestion provider: turns one request into a streamed answer. Thread-safe: the broker runs
// each request on a thread of its own, several at once.
#include "common/error.h"
#include "suggestion.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

namespace tsl::standin {

struct BrokerConfig;

/// Receives each piece of the answer as it arrives, in order.
using DeltaSink = std::function<void(std::string_view delta)>;

class Provider {
public:
    virtual ~Provider() = default;
    /// "mock", "anthropic" or "openai-live".
    virtual std::string_view id() const = 0;
    /// Whether requests leave this machine.
    virtual bool external_data() const = 0;
    /// Streams the answer into `on_delta` and gives the final suggestion, or why it failed. Stops
    /// early, with the code "cancelled", once `cancelled` is set.
    virtual tl::expected<Suggestion, ProviderFailure> suggest(
        const SuggestRequest& request, const DeltaSink& on_delta,
        const std::atomic<bool>& cancelled) = 0;
};

/// The provider the configuration names.
std::unique_ptr<Provider> make_provider(const BrokerConfig& config);

}  // namespace tsl::standin
