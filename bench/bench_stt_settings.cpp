// BM_LoadSttSettings builds the reply of load_stt_settings over a pilot folder whose runtimes and
// three model files are all present, each model a sparse 300 MB file made at start: the payload
// inspects every file (present, regular, openable) and must not read them. The counter
// "available" is the number of models the payload reports available (3 expected).
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/session/stt_settings_payload.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr std::uintmax_t kModelBytes = 300u * 1000u * 1000u;

void make_file(const std::filesystem::path& file, std::uintmax_t size) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "x";
    std::filesystem::resize_file(file, size);  // sparse: no block is written
}

struct Fixture {
    std::filesystem::path dir;
    tsl::stt::PilotInstallation installation;

    Fixture() {
        char pattern[] = "/tmp/bench-stt-settings-XXXXXX";
        dir = mkdtemp(pattern);
        const auto root = dir / "stt";
        make_file(root / "nemo/nemo_speech_asr_c.dll", 4u * 1000u * 1000u);
        make_file(root / "qwen/audiocpp.dll", 4u * 1000u * 1000u);
        make_file(root / "models/parakeet-tdt-0.6b-v3.q8_0.gguf", kModelBytes);
        make_file(root / "models/nemotron-3.5-asr-streaming-0.6b.q8_0.gguf", kModelBytes);
        make_file(root / "models/qwen3-asr-0.6b-q8_0.gguf", kModelBytes);
        const tsl::stt::FilePin pin{std::string(40, '0'), std::string(64, 'a')};
        installation = tsl::stt::PilotInstallation{{root}, {pin, pin, pin, pin, pin}};
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

void BM_LoadSttSettings(benchmark::State& state) {
    static Fixture fixture;
    tsl::app::AppState app_state("support");
    tsl::app::AudioSettingsState settings;
    int available = 0;
    for (auto _ : state) {
        auto payload = tsl::app::stt_settings_payload(app_state, settings, fixture.installation);
        available = 0;
        for (const auto& entry : payload.availability) {
            available += entry.available ? 1 : 0;
        }
        benchmark::DoNotOptimize(payload);
    }
    state.counters["available"] = available;
}
BENCHMARK(BM_LoadSttSettings)->Unit(benchmark::kMillisecond);

}  // namespace
