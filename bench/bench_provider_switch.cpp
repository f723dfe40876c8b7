// What a provider switch costs the user before listening: activate_provider's body alternating
// between the two customer providers, each time saving settings.json, starting the replacement
// stand-in broker until its readiness line, handing the slot over and stopping the old broker.
// Real files in a temporary folder; the providers' addresses point at loopback and are never
// contacted.
#include "app/app_state.h"
#include "app/providers/provider_operations.h"
#include "app/settings/settings_file.h"
#include "broker/broker_state.h"
#include "broker/fixture_broker.h"
#include "common/log.h"
#include "support/process.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace tsl;

struct QuietLog {
    QuietLog() {
        previous = log::set_sink([](log::Stream, std::string_view) {});
    }
    ~QuietLog() { log::set_sink(previous); }
    log::Sink previous;
};

void BM_ProviderSwitch(benchmark::State& bench) {
    QuietLog quiet;
    ::unsetenv("TESSALINE_BROKER_URL");
    ::setenv("TESSALINE_BROKER_ANTHROPIC_URL", "https://127.0.0.1:9", 1);
    ::setenv("TESSALINE_BROKER_OPENAI_URL", "https://127.0.0.1:9", 1);
    const test::TempDir root;
    const std::filesystem::path settings =
        std::filesystem::path(root.path()) / "config/settings.json";
    provider::ProviderState providers;
    providers.install(settings, {}, app::save_provider_preferences,
                      std::filesystem::path(root.path()) / "data/secret-store.key");
    if (!providers.save_credential("anthropic", "sk-ant-api03-" + std::string(95, 'a')) ||
        !providers.save_credential("openai-live", "sk-proj-" + std::string(156, 'b'))) {
        bench.SkipWithError("could not store the credentials");
        return;
    }
    app::AppState app_state("support");
    broker::BrokerState brokers(test::built_broker());
    brokers.store(broker::start_broker(
        brokers.resource_path(), broker::BrokerLaunchSpec("mock", std::nullopt, std::nullopt)));
    const app::ProviderSwitchTarget target{app_state, providers, brokers};
    bool anthropic = true;
    for (auto _ : bench) {
        const auto status =
            app::activate_provider_worker(target, anthropic ? "anthropic" : "openai-live", {});
        if (!status) {
            bench.SkipWithError(render_joined(status.error()).c_str());
            break;
        }
        anthropic = !anthropic;
    }
    brokers.stop_on_exit();
}
BENCHMARK(BM_ProviderSwitch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(tsl::bench::repetitions(20))
    ->ReportAggregatesOnly(true);

}  // namespace
