// Our overhead around whisper.cpp. BM_WhisperFullDirect runs whisper_full_with_state on a reused
// state with the parameters the engine uses; BM_EngineTranscribe runs WhisperStt::transcribe on
// the same audio (state reuse, parameters, segment reading, UTF-8 repair, joining, annotation
// filter, timing); the difference over the engine's time is the overhead, and BM_ResultAssembly
// times the engine's own work after whisper.cpp alone. BM_LoadResampled8kWav
// is the loader's linear resampling of an 8 kHz file, done once per file before transcription.
// The reported rtf counter is seconds of work per second of audio.
#include "audio/audio_file_loader.h"
#include "stt/transcript_text.h"
#include "stt/whisper_engine.h"
#include "stt/whisper_log.h"
#include "support/tiny_whisper_model.h"
#include "support/tone_wav.h"

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kAudioSeconds = 3.0;

std::vector<float> tone(std::uint32_t rate) {
    std::vector<float> samples(static_cast<std::size_t>(rate * kAudioSeconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 220.0 * i / rate));
    }
    return samples;
}

// A folder with the tiny model and an 8 kHz WAV, made once for the whole run.
struct Fixture {
    std::filesystem::path dir;
    std::string model;
    std::string wav_8k;

    Fixture() {
        char pattern[] = "/tmp/bench-stt-XXXXXX";
        dir = mkdtemp(pattern);
        model = (dir / "tiny.bin").string();
        wav_8k = (dir / "call-8k.wav").string();
        if (!tsl::test::write_tiny_whisper_model(
                model, tsl::test::tiny_model_saying("how do i reset my password", kAudioSeconds))) {
            std::abort();
        }
        tsl::test::write_tone_wav(wav_8k, 8000, kAudioSeconds, 220.0, 0.3);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void report_rtf(benchmark::State& state) {
    state.counters["rtf"] = benchmark::Counter(
        kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The tiny model loaded straight through whisper.cpp's API, with one decoding state.
struct DirectWhisper {
    whisper_context* ctx = nullptr;
    whisper_state* ws = nullptr;

    DirectWhisper() {
        tsl::stt::silence_whisper_logs();
        auto params = whisper_context_default_params();
        params.use_gpu = false;
        params.flash_attn = false;
        ctx = whisper_init_from_file_with_params_no_state(fixture().model.c_str(), params);
        ws = whisper_init_state(ctx);
    }
    DirectWhisper(const DirectWhisper&) = delete;
    DirectWhisper& operator=(const DirectWhisper&) = delete;
    ~DirectWhisper() {
        whisper_free_state(ws);
        whisper_free(ctx);
    }
};

void BM_WhisperFullDirect(benchmark::State& state) {
    DirectWhisper direct;
    whisper_context* ctx = direct.ctx;
    whisper_state* ws = direct.ws;
    const auto samples = tone(16000);
    const int threads = tsl::stt::whisper_threads().chosen;
    for (auto _ : state) {
        auto full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        full.greedy.best_of = 1;
        full.language = "en";
        full.n_threads = threads;
        full.print_progress = false;
        full.print_timestamps = false;
        full.no_context = true;
        if (whisper_full_with_state(ctx, ws, full, samples.data(),
                                    static_cast<int>(samples.size())) != 0) {
            state.SkipWithError("whisper_full_with_state failed");
            break;
        }
        benchmark::DoNotOptimize(whisper_full_get_segment_text_from_state(ws, 0));
    }
    report_rtf(state);
}

void BM_EngineTranscribe(benchmark::State& state) {
    tsl::stt::WhisperStt engine(fixture().model, "en", nullptr);
    const tsl::stt::Utterance utterance{tone(16000), 0, 3000, tsl::stt::Speaker::Other};
    if (!engine.preload() || !engine.transcribe(utterance)) {  // the state exists from here on
        state.SkipWithError("engine failed");
        return;
    }
    for (auto _ : state) {
        auto segment = engine.transcribe(utterance);
        if (!segment || segment->text != "how do i reset my password") {
            state.SkipWithError("wrong transcript");
            break;
        }
        benchmark::DoNotOptimize(segment);
    }
    report_rtf(state);
}

// The engine's own work after whisper.cpp returns, alone: reading the segments, repairing their
// UTF-8, joining, the annotation filter and the carried prompt.
void BM_ResultAssembly(benchmark::State& state) {
    DirectWhisper direct;
    whisper_state* ws = direct.ws;
    const auto samples = tone(16000);
    auto full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    full.language = "en";
    full.print_progress = false;
    whisper_full_with_state(direct.ctx, ws, full, samples.data(), static_cast<int>(samples.size()));
    std::string carried;
    for (auto _ : state) {
        std::string text;
        std::int64_t t1 = 0;
        const std::int64_t t0 = whisper_full_get_segment_t0_from_state(ws, 0);
        for (int i = 0; i < whisper_full_n_segments_from_state(ws); ++i) {
            t1 = whisper_full_get_segment_t1_from_state(ws, i);
            tsl::stt::append_segment_text(
                text, tsl::stt::utf8_lossy(whisper_full_get_segment_text_from_state(ws, i)));
        }
        if (!tsl::stt::is_bracketed_annotation(text)) {
            carried = tsl::stt::next_carried_prompt(carried, text);
        }
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(t0 + t1);
    }
}

void BM_LoadResampled8kWav(benchmark::State& state) {
    std::FILE* silenced = std::freopen("/dev/null", "w", stderr);  // the loader's resampling line
    for (auto _ : state) {
        auto samples = tsl::audio::load_audio_file(fixture().wav_8k);
        benchmark::DoNotOptimize(samples);
    }
    benchmark::DoNotOptimize(silenced);
    report_rtf(state);
}

BENCHMARK(BM_WhisperFullDirect)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_EngineTranscribe)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ResultAssembly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadResampled8kWav)->Unit(benchmark::kMicrosecond);

}  // namespace
