// What the provider status costs on the event loop: has_credential for both providers that need
// one, each reading provider-secrets.json and the user's key afresh and decrypting the stored
// credential (two decryptions per iteration), with real files in a temporary folder.
#include "app/settings/settings_file.h"
#include "provider/provider_state.h"
#include "support/process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

void BM_HasCredentialForBothProviders(benchmark::State& bench) {
    const tsl::test::TempDir root;
    const std::filesystem::path settings =
        std::filesystem::path(root.path()) / "config/app.tessaline.desktop/settings.json";
    const std::filesystem::path key =
        std::filesystem::path(root.path()) / "data/app.tessaline.desktop/secret-store.key";
    tsl::provider::ProviderState state;
    state.install(settings, {}, tsl::app::save_provider_preferences, key);
    // Keys of the length real provider keys have.
    if (!state.save_credential("anthropic", "sk-ant-api03-" + std::string(95, 'a')) ||
        !state.save_credential("openai-live", "sk-proj-" + std::string(156, 'b'))) {
        bench.SkipWithError("could not store the credentials");
        return;
    }
    for (auto _ : bench) {
        const auto anthropic = state.has_credential("anthropic");
        const auto openai = state.has_credential("openai-live");
        if (!anthropic || !*anthropic || !openai || !*openai) {
            bench.SkipWithError("a stored credential was not found");
            return;
        }
    }
}
BENCHMARK(BM_HasCredentialForBothProviders)->Unit(benchmark::kMicrosecond);

}  // namespace
