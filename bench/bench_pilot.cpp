// BM_VerifyDigest hashes a 300 MB file the way a pinned artifact is verified (its descriptor read
// in 64 KiB pieces into SHA-256); BM_Sha256sumTool runs sha256sum on the same file in the same
// run. BM_WhisperDirect runs whisper_full_with_state on a reused state; BM_ParakeetRuntime runs
// one Parakeet transcription through our NeMo-Speech runtime (C ABI, state pool, result record)
// on the same tiny model, audio and thread count: the difference over BM_WhisperDirect is the
// runtime's per-utterance overhead. A smoke run hashes a file of 1 MB.
#include "stt/candidate/artifact_checks.h"
#include "stt/nemo/nemo_engines.h"
#include "stt/whisper_log.h"
#include "smoke.h"
#include "support/tiny_whisper_model.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <whisper.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The threads of both speech calls (the smoke run's one thread, as for every engine in it).
int stt_threads() {
    return tsl::bench::measured_or_smoke(2, 1);
}

std::size_t digest_file_bytes() {
    return tsl::bench::measured_or_smoke<std::size_t>(300u * 1000u * 1000u, 1000u * 1000u);
}
constexpr double kAudioSeconds = 3.0;

std::string hex_of(const tsl::stt::Sha256Digest& digest) {
    return tsl::stt::sha256_hex(digest);
}

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path big;
    std::filesystem::path runtime;
    std::filesystem::path model;
    tsl::stt::PilotPins pins;

    Fixture() {
        char pattern[] = "/tmp/bench-pilot-XXXXXX";
        dir = mkdtemp(pattern);
        big = dir / "model.bin";
        {
            // Varied bytes, so that nothing in the path is faster on zeros.
            std::ofstream out(big, std::ios::binary);
            std::vector<char> block(1 << 20);
            std::uint32_t x = 12345;
            for (auto& c : block) {
                x = x * 1103515245u + 12345u;
                c = static_cast<char>(x >> 24);
            }
            const std::size_t bytes = digest_file_bytes();
            for (std::size_t written = 0; written < bytes; written += block.size()) {
                out.write(block.data(),
                          static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
            }
        }
        runtime = dir / "nemo/nemo_speech_asr_c.dll";
        std::filesystem::create_directories(runtime.parent_path());
        std::filesystem::copy_file(TSL_NEMO_RUNTIME_FILE, runtime);
        model = dir / "models/parakeet.gguf";
        std::filesystem::create_directories(model.parent_path());
        if (!tsl::test::write_tiny_whisper_model(
                model.string(), tsl::test::tiny_model_saying("how do i reset my password", 3.0))) {
            std::abort();
        }
        const auto digest = [](const std::filesystem::path& file) {
            auto open = tsl::platform::open_for_reading(file);
            return hex_of(*tsl::stt::sha256_of(*open));
        };
        pins.nemo_runtime = {std::string(40, '0'), digest(runtime)};
        pins.parakeet_model = {std::string(40, '0'), digest(model)};
        setenv("TESSALINE_STT_THREADS", std::to_string(stt_threads()).c_str(), 1);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

std::vector<float> audio() {
    std::vector<float> samples(static_cast<std::size_t>(16000 * kAudioSeconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 220.0 * i / 16000.0));
    }
    return samples;
}

void BM_VerifyDigest(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto open = tsl::platform::open_for_reading(f.big);
        auto digest = tsl::stt::sha256_of(*open);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * digest_file_bytes()));
}
BENCHMARK(BM_VerifyDigest)->Unit(benchmark::kMillisecond)->Iterations(tsl::bench::iterations(5));

void BM_Sha256sumTool(benchmark::State& state) {
    const auto& f = fixture();
    const std::string command = fmt::format("sha256sum '{}' > /dev/null", f.big.string());
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sha256sum failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * digest_file_bytes()));
}
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond)->Iterations(tsl::bench::iterations(5));

void BM_WhisperDirect(benchmark::State& state) {
    const auto& f = fixture();
    tsl::stt::silence_whisper_logs();
    // The context parameters of our runtime (and of the program's whisper engine).
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    whisper_context* context = whisper_init_from_file_with_params_no_state(f.model.c_str(), params);
    whisper_state* decoding = whisper_init_state(context);
    const auto samples = audio();
    for (auto _ : state) {
        auto full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        full.n_threads = stt_threads();
        full.language = "auto";
        full.no_context = true;
        full.print_progress = false;
        full.print_realtime = false;
        full.print_special = false;
        full.print_timestamps = false;
        whisper_full_with_state(context, decoding, full, samples.data(),
                                static_cast<int>(samples.size()));
        std::string text;
        for (int i = 0; i < whisper_full_n_segments_from_state(decoding); ++i) {
            text += whisper_full_get_segment_text_from_state(decoding, i);
        }
        benchmark::DoNotOptimize(text);
    }
    whisper_free_state(decoding);
    whisper_free(context);
}
BENCHMARK(BM_WhisperDirect)->Unit(benchmark::kMillisecond)->MinTime(tsl::bench::min_time(3.0));

void BM_ParakeetRuntime(benchmark::State& state) {
    const auto& f = fixture();
    auto engines = tsl::stt::build_parakeet_engines(f.pins, f.runtime, f.model, std::nullopt);
    if (!engines) {
        state.SkipWithError(fmt::format("{:#}", engines.error().error).c_str());
        return;
    }
    const tsl::stt::Utterance utterance{audio(), 0, 3000, tsl::stt::Speaker::User};
    for (auto _ : state) {
        auto segment = engines->user->transcribe(utterance);
        benchmark::DoNotOptimize(segment);
    }
}
BENCHMARK(BM_ParakeetRuntime)->Unit(benchmark::kMillisecond)->MinTime(tsl::bench::min_time(3.0));

}  // namespace
