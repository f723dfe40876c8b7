#pragma once
// The fixed list of suggestion providers and their models, compiled in and never changed at run
// time, and the lookups every provider operation validates identifiers with. Pure and
// thread-safe: the tables are constants.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::provider {

inline constexpr std::string_view kMockProviderId = "mock";
inline constexpr std::string_view kAnthropicProviderId = "anthropic";
inline constexpr std::string_view kOpenAiLiveProviderId = "openai-live";

struct ProviderModel {
    std::string_view id;
    std::string_view display_name;
    std::string_view detail;
};

struct ProviderCatalogEntry {
    /// Used in settings, commands and the broker's environment.
    std::string_view id;
    /// Shown to the user and used in messages.
    std::string_view display_name;
    /// The catalogue tier the page shows.
    std::string_view tier;
    /// Used when no model is selected; none for a provider without models.
    std::optional<std::string_view> default_model;
    /// Selectable models in display order (may be empty).
    std::span<const ProviderModel> models;
    /// Transcript text and knowledge snippets leave the device while this provider is active.
    bool external_data = false;
    /// Needs a customer credential from the credential store.
    bool credential_required = false;
    /// An adapter exists; the page offers activation only for these.
    bool implemented = false;
};

/// Every provider, in display order (also the order of the page's provider list).
std::span<const ProviderCatalogEntry> provider_catalogue();

/// The row whose identifier equals `id` byte for byte (case-sensitive, untrimmed); none otherwise.
const ProviderCatalogEntry* find_provider(std::string_view id);

/// The model `model_id` of provider `provider_id`, both compared exactly; none when the provider
/// is unknown, has no models, or does not list the model.
const ProviderModel* find_catalogue_model(std::string_view provider_id, std::string_view model_id);

/// Keeps, in order and with repeats, only the identifiers of catalogue providers that need a
/// credential; the mock, unknown and malformed identifiers are removed.
void retain_known_pending_deletions(std::vector<std::string>& pending);

}  // namespace tsl::provider
