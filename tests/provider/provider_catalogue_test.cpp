// The provider catalogue's lookups: exact identifier comparison, the mock without models, each
// default model being one of its provider's own models, and the pending-deletion filter.
#include "provider/provider_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsl::provider {
namespace {

TEST(ProviderCatalogue, ListsTheThreeProvidersInDisplayOrder) {
    std::vector<std::string_view> ids;
    for (const ProviderCatalogEntry& entry : provider_catalogue()) {
        ids.push_back(entry.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string_view>{"mock", "anthropic", "openai-live"}));
}

TEST(ProviderCatalogue, EachDefaultModelIsTheFirstOfItsProvidersModels) {
    for (const ProviderCatalogEntry& entry : provider_catalogue()) {
        SCOPED_TRACE(std::string(entry.id));
        EXPECT_EQ(entry.credential_required, entry.external_data);
        if (entry.models.empty()) {
            EXPECT_FALSE(entry.default_model);
            continue;
        }
        ASSERT_TRUE(entry.default_model);
        EXPECT_EQ(*entry.default_model, entry.models.front().id);
        EXPECT_EQ(find_catalogue_model(entry.id, *entry.default_model), &entry.models.front());
    }
}

TEST(ProviderCatalogue, LookupsCompareIdentifiersExactly) {
    struct Case {
        std::string_view provider;
        std::string_view model;
        bool provider_found;
        bool model_found;
    };
    const Case cases[] = {
        {"anthropic", "claude-sonnet-4-6", true, true},
        {"openai-live", "gpt-4.1-mini", true, true},
        {"Anthropic", "claude-sonnet-4-6", false, false},
        {" anthropic", "claude-sonnet-4-6", false, false},
        {"anthropic ", "claude-sonnet-4-6", false, false},
        {"openai", "gpt-4o-mini", false, false},
        {"", "", false, false},
        {"anthropic", "Claude-Sonnet-4-6", true, false},
        {"anthropic", "claude-sonnet-4-6 ", true, false},
        {"anthropic", "claude-sonnet", true, false},
        {"anthropic", "gpt-4o-mini", true, false},
        {"openai-live", "claude-haiku-4-5-20251001", true, false},
        {"mock", "", true, false},
        {"mock", "mock", true, false},
        {"mock", "gpt-4o-mini", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " / " + std::string(c.model));
        const ProviderCatalogEntry* entry = find_provider(c.provider);
        EXPECT_EQ(entry != nullptr, c.provider_found);
        if (entry != nullptr) {
            EXPECT_EQ(entry->id, c.provider);
        }
        const ProviderModel* model = find_catalogue_model(c.provider, c.model);
        EXPECT_EQ(model != nullptr, c.model_found);
        if (model != nullptr) {
            EXPECT_EQ(model->id, c.model);
        }
    }
}

TEST(ProviderCatalogue, PendingDeletionsKeepOnlyProvidersWithCredentials) {
    struct Case {
        std::vector<std::string> queued;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{"mock", "Anthropic", "anthropic"}, {"anthropic"}},
        {{"openai-live", "anthropic", "openai-live"}, {"openai-live", "anthropic", "openai-live"}},
        {{"", "unknown-provider", "openai_live", " anthropic", "mock"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pending = c.queued;
        retain_known_pending_deletions(pending);
        EXPECT_EQ(pending, c.kept);
    }
}

}  // namespace
}  // namespace tsl::provider
