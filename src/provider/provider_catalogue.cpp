/*
 * Holds the provider and model tables as compile-time arrays and answers lookups by scanning them
 * from the first row. A model lookup finds the provider first, so a model matches only under the
 * provider that lists it. The pointers and spans handed out refer to these constants and stay
 * valid for the whole run.
 */
#include "provider/provider_catalogue.h"

#include <algorithm>
#include <array>

namespace tsl::provider {
namespace {

constexpr std::array kAnthropicModels = {
    ProviderModel{"claude-haiku-4-5-20251001", "Claude Haiku 4.5",
                  "Fastest response and lowest cost; recommended for live suggestions."},
    ProviderModel{"claude-sonnet-4-6", "Claude Sonnet 4.6",
                  "More reasoning depth with higher latency and cost."},
    ProviderModel{"claude-opus-4-8", "Claude Opus 4.8",
                  "Highest capability in this list; expect the greatest latency and cost."},
};

constexpr std::array kOpenAiLiveModels = {
    ProviderModel{"gpt-4o-mini", "GPT-4o Mini",
                  "Lowest-cost OpenAI choice here; complete answers are checked before display."},
    ProviderModel{"gpt-4.1-mini", "GPT-4.1 Mini",
                  "Larger context window and higher cost than GPT-4o Mini."},
};

// Rows are filled by position, and the last three values are external_data, credential_required
// and implemented, so reordering the struct's fields would change what a row means. Each default
// model must also stand in that row's model array, because selected_model_in returns the default
// without looking it up.
constexpr std::array kCatalogue = {
    ProviderCatalogEntry{
        kMockProviderId, "Offline Mock", "offline", std::nullopt, {}, false, false, true},
    ProviderCatalogEntry{kAnthropicProviderId, "Anthropic Claude", "customer-byok",
                         "claude-haiku-4-5-20251001", kAnthropicModels, true, true, true},
    ProviderCatalogEntry{kOpenAiLiveProviderId, "OpenAI", "customer-byok", "gpt-4o-mini",
                         kOpenAiLiveModels, true, true, true},
};

}  // namespace

std::span<const ProviderCatalogEntry> provider_catalogue() {
    return kCatalogue;
}

const ProviderCatalogEntry* find_provider(std::string_view id) {
    for (const ProviderCatalogEntry& entry : kCatalogue) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

const ProviderModel* find_catalogue_model(std::string_view provider_id, std::string_view model_id) {
    const ProviderCatalogEntry* entry = find_provider(provider_id);
    if (entry == nullptr) {
        return nullptr;
    }
    for (const ProviderModel& model : entry->models) {
        if (model.id == model_id) {
            return &model;
        }
    }
    return nullptr;
}

void retain_known_pending_deletions(std::vector<std::string>& pending) {
    std::erase_if(pending, [](const std::string& id) {
        const ProviderCatalogEntry* entry = find_provider(id);
        // The null test comes first, so an unknown identifier is dropped before its row would be
        // read.
        return entry == nullptr || !entry->credential_required;
    });
}

}  // namespace tsl::provider
