#pragma once
// The offline mock: a deterministic answer built from the request alone, streamed in several
// deltas, resting on the first knowledge chunk when there is one. Nothing leaves the machine.
#include "provider.h"

#include <chrono>

namespace tsl::standin {

/// The mock's whole answer for a request (pure; the deltas concatenate to its text).
Suggestion mock_answer(const SuggestRequest& request);

/// The pieces the mock streams for `text`: at least three for any text of three words or more,
/// each ending after a blank, concatenating to `text`.
std::vector<std::string> mock_deltas(std::string_view text);

class MockProvider final : public Provider {
public:
    explicit MockProvider(std::chrono::milliseconds delta_interval) : interval_(delta_interval) {}
    std::string_view id() const override { return "mock"; }
    bool external_data() const override { return false; }
    tl::expected<Suggestion, ProviderFailure> suggest(const SuggestRequest& request,
                                                      const DeltaSink& on_delta,
                                                      const std::atomic<bool>& cancelled) override;

private:
    std::chrono::milliseconds interval_;
};

}  // namespace tsl::standin
