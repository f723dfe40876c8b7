/*
 * Checks how environment values become a cloud speech-to-text configuration, and when consent lets
 * that configuration through. The tests change the environment through a ScopedEnv of their own.
 * The consent flag lives outside it and is swapped with exchange_cloud_stt_consent, so the test
 * that raises it also lowers it before it ends.
 */
#include "stt_cloud/cloud_config.h"
#include "stt_cloud/cloud_consent.h"

#include "scoped_env.h"

#include <gtest/gtest.h>

namespace tsl::stt_cloud {
namespace {

TEST(CloudConsent, OnlyTheExactAcceptedWordsConsent) {
    struct Case {
        const char* value;
        bool consents;
    };
    // Surrounding blanks are ignored but case is not folded: " yes " passes, while "True" fails
    // although "true" and "TRUE" pass.
    constexpr Case kCases[] = {
        {"1", true},   {"true", true},  {"TRUE", true},  {"yes", true},
        {"YES", true}, {" yes ", true}, {"True", false}, {"Yes", false},
        {"on", false}, {"0", false},    {"", false},     {"y", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(is_consent_value(c.value), c.consents);
    }
}

TEST(CloudConfig, NeedsAKeyAndDefaultsTheRest) {
    test::ScopedEnv env;
    // A key of blanks only counts as no key, so trimming has to come before the test for
    // emptiness.
    env.set(kCloudSttApiKeyVariable, "   ");
    env.set(kCloudSttUrlVariable, std::nullopt);
    env.set(kCloudSttModelVariable, "");
    EXPECT_FALSE(cloud_stt_configured());

    env.set(kCloudSttApiKeyVariable, " sk-test ");
    const auto config = cloud_stt_config_from_env("de");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->api_key, "sk-test");
    EXPECT_EQ(config->url, "wss://api.openai.com/v1/realtime");
    EXPECT_EQ(config->model, "gpt-realtime-whisper");
    EXPECT_EQ(config->language, "de");

    env.set(kCloudSttUrlVariable, " ws://127.0.0.1:9/v1/realtime ");
    env.set(kCloudSttModelVariable, "other-model");
    const auto overridden = cloud_stt_config_from_env(std::nullopt);
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->url, "ws://127.0.0.1:9/v1/realtime");
    EXPECT_EQ(overridden->model, "other-model");
    EXPECT_FALSE(overridden->language);
}

TEST(CloudConsent, ConsentedConfigNeedsTheFlagAndAKey) {
    test::ScopedEnv env;
    env.set(kCloudSttApiKeyVariable, "sk-test");
    exchange_cloud_stt_consent(false);
    EXPECT_FALSE(consented_cloud_config());
    // The exchange returns the previous value: false here, and true in the last line, where the
    // flag is still up although the key is gone.
    EXPECT_FALSE(exchange_cloud_stt_consent(true));
    const auto config = consented_cloud_config();
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->language);
    env.set(kCloudSttApiKeyVariable, std::nullopt);
    EXPECT_FALSE(consented_cloud_config());
    EXPECT_TRUE(exchange_cloud_stt_consent(false));
}

}  // namespace
}  // namespace tsl::stt_cloud
