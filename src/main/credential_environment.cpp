/*
 * Clears credentials in two steps, overwriting each value where it lies and then removing its
 * name. The cloud key is taken by its own module before the remaining names are cleared.
 */
#include "main/credential_environment.h"

#include "broker/broker_token.h"
#include "common/secret_bytes.h"
#include "stt_cloud/cloud_config.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tsl::cli {
namespace {

constexpr const char* kCredentialVariables[] = {"ANTHROPIC_API_KEY", "OPENAI_API_KEY",
                                                "TESSALINE_PROVIDER_CREDENTIAL"};

void remove_variable(const char* name) {
    // getenv points at the live value, so the wipe must precede unsetenv, which need not erase the
    // bytes.
    if (char* value = std::getenv(name)) {
        wipe_bytes({reinterpret_cast<std::uint8_t*>(value), std::strlen(value)});
    }
    ::unsetenv(name);
}

}  // namespace

void remove_credential_variables() {
    stt_cloud::take_cloud_api_key_from_environment();
    for (const char* name : kCredentialVariables) {
        remove_variable(name);
    }
    remove_variable(std::string(broker::kBrokerTokenVariable).c_str());
    remove_variable(std::string(broker::kBrokerProofKeyVariable).c_str());
}

}  // namespace tsl::cli
