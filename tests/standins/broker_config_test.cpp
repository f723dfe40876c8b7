// The stand-in broker's reading of its environment: the provider identifier compared exactly
// and the default model taken from the provider catalogue.
#include "standins/broker/broker_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tsl::standin {
namespace {

// The returned lookup owns its copy of the map, so it stays valid after the argument is gone. An
// absent name gives nullopt, while a present one gives its stored text, which lets a row tell an
// unset variable from a set one.
EnvLookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // The map has no transparent comparator, so the view must become a std::string before the
        // search.
        const auto found = values.find(std::string(name));
        if (found == values.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

TEST(BrokerConfig, ProviderAndDefaultModel) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string provider;
        std::string model;
    };
    // An unset provider selects the mock. The last row shows that TESSALINE_MODEL overrides the
    // catalogue: openai-live alone gives gpt-4o-mini, but gpt-4.1-mini once the variable names it.
    const Case cases[] = {
        {{}, "mock", ""},
        {{{"TESSALINE_LLM_PROVIDER", ""}}, "mock", ""},
        {{{"TESSALINE_LLM_PROVIDER", "anthropic"}}, "anthropic", "claude-haiku-4-5-20251001"},
        {{{"TESSALINE_LLM_PROVIDER", "openai-live"}}, "openai-live", "gpt-4o-mini"},
        {{{"TESSALINE_LLM_PROVIDER", "openai-live"}, {"TESSALINE_MODEL", "gpt-4.1-mini"}},
         "openai-live",
         "gpt-4.1-mini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        const auto config = load_broker_config(environment(c.env));
        ASSERT_TRUE(config) << config.error().message();
        EXPECT_EQ(config->provider.id, c.provider);
        EXPECT_EQ(config->provider.model, c.model);
    }
}

TEST(BrokerConfig, ProviderIdentifierIsComparedExactly) {
    // A blank on either side, a capital letter or the shortened "openai" is enough for refusal.
    for (const std::string id : {" anthropic", "anthropic ", "Anthropic", "openai"}) {
        SCOPED_TRACE(id);
        const auto config = load_broker_config(environment({{"TESSALINE_LLM_PROVIDER", id}}));
        ASSERT_FALSE(config);
        // The message must quote the identifier unchanged, blanks included.
        EXPECT_EQ(config.error().message(), "TESSALINE_LLM_PROVIDER names an unknown provider '" +
                                                id + "'; expected mock, anthropic or openai-live");
    }
}

}  // namespace
}  // namespace tsl::standin
