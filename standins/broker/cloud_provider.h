#pragma once
// The two cloud providers: one streamed HTTPS request per suggestion, read as server-sent events.
// What differs between the two services (request shape, event shapes) sits behind CloudApi.
#include "broker_config.h"
#include "provider.h"
#include "sse_parser.h"
#include "http_stream.h"

#include <memory>

namespace tsl::standin {

/// The most answer text a service may stream for one suggestion (its answers are a few hundred
/// bytes).
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

/// What one event of the stream means.
struct StreamStep {
    enum class Kind { Nothing, Text, Done, Failed };
    Kind kind = Kind::Nothing;
    std::string text;
    ProviderFailure failure;
};

class CloudApi {
public:
    virtual ~CloudApi() = default;
    /// The request for `prompt`; the credential goes into a header only.
    virtual HttpPost build(const ProviderConfig& config, std::string_view instructions,
                           std::string_view prompt) const = 0;
    virtual StreamStep read_event(const SseEvent& event) const = 0;
};

std::unique_ptr<CloudApi> anthropic_api();
std::unique_ptr<CloudApi> openai_api();

/// The "message" of a JSON error body ({"error":{"message":..}}), none when it has none.
std::optional<std::string> error_body_message(std::string_view body);

class CloudProvider final : public Provider {
public:
    CloudProvider(ProviderConfig config, std::unique_ptr<CloudApi> api)
        : config_(std::move(config)), api_(std::move(api)) {}
    std::string_view id() const override { return config_.id; }
    bool external_data() const override { return true; }
    tl::expected<Suggestion, ProviderFailure> suggest(const SuggestRequest& request,
                                                      const DeltaSink& on_delta,
                                                      const std::atomic<bool>& cancelled) override;

private:
    ProviderConfig config_;
    std::unique_ptr<CloudApi> api_;
};

}  // namespace tsl::standin
