#include "main/credential_environment.h"

#include "stt_cloud/cloud_config.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tsl::cli {
namespace {

constexpr const char* kVariables[] = {"TESSALINE_CLOUD_STT_API_KEY", "ANTHROPIC_API_KEY",
                                      "OPENAI_API_KEY", "TESSALINE_PROVIDER_CREDENTIAL",
                                      "TESSALINE_BROKER_TOKEN"};

// No credential reaches a process started afterwards, and the cloud key stays usable from the
// copy taken at start, whatever the environment says later.
TEST(CredentialEnvironment, ChildrenInheritNoCredentialAndTheCloudKeyIsReadOnce) {
    for (const char* name : kVariables) {
        ::setenv(name, "secret-value-123", 1);
    }
    ::setenv("TESSALINE_CLOUD_STT_API_KEY", " sk-cloud ", 1);
    remove_credential_variables();

    const test::ProcessResult child = test::run_process({"/usr/bin/env"});
    ASSERT_EQ(child.exit_code, 0);
    for (const char* name : kVariables) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::getenv(name), nullptr);
        EXPECT_EQ(child.out.find(name), std::string::npos);
    }
    EXPECT_EQ(child.out.find("secret-value-123"), std::string::npos);

    ::setenv("TESSALINE_CLOUD_STT_API_KEY", "sk-later", 1);
    const auto config = stt_cloud::cloud_stt_config_from_env(std::nullopt);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->api_key, "sk-cloud");
}

}  // namespace
}  // namespace tsl::cli
