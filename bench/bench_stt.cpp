// Our overhead around whisper.cpp. BM_EngineAgainstWhisperDirect alternates
// whisper_full_with_state on a reused state with the parameters the engine uses and
// WhisperStt::transcribe on the same audio (state reuse, parameters, segment reading, UTF-8
// repair, joining, annotation filter, timing); BM_ResultAssembly times the engine's own work
// after whisper.cpp alone. BM_LoadResampled8kWav is the loader's linear resampling of an 8 kHz
// file, done once per file before transcription. Every rtf counter is wall seconds per second
// of audio.
#include "audio/audio_file_loader.h"
#include "stt/transcript_text.h"
#include "stt/whisper_engine.h"
#include "stt/whisper_log.h"
#include "support/tiny_whisper_model.h"
#include "support/tone_wav.h"
#include "smoke.h"

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <sys/resource.h>

#include <chrono>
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

double seconds_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// CPU time of the whole process (every thread, user and system), in seconds.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and CPU time of one side over the run.
struct Timed {
    double wall = 0;
    double cpu = 0;
    double last_wall = 0;
    int runs = 0;

    template <class F>
    bool time(F&& body) {
        const double cpu_before = process_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        const bool ok = body();
        last_wall = seconds_since(started);
        wall += last_wall;
        cpu += process_cpu_seconds() - cpu_before;
        ++runs;
        return ok;
    }
    double mean_ms() const { return runs == 0 ? 0 : wall / runs * 1000.0; }
    double mean_cpu_ms() const { return runs == 0 ? 0 : cpu / runs * 1000.0; }
    // Seconds of wall time per second of audio.
    double rtf() const { return runs == 0 ? 0 : wall / runs / kAudioSeconds; }
};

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

// whisper.cpp alone and our engine on the same audio, alternating (which one goes first changes
// every iteration). The iteration time is the engine's; "ratio" is the engine's mean wall time
// over whisper.cpp's; "rtf_*" are wall seconds per second of audio; "*_cpu_ms" the whole
// process's CPU time (whisper.cpp's threads included) per call.
void BM_EngineAgainstWhisperDirect(benchmark::State& state) {
    DirectWhisper direct;
    const auto samples = tone(16000);
    const int threads = tsl::stt::whisper_threads().chosen;
    const auto run_direct = [&] {
        auto full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        full.greedy.best_of = 1;
        full.language = "en";
        full.n_threads = threads;
        full.print_progress = false;
        full.print_timestamps = false;
        full.no_context = true;
        const bool ok = whisper_full_with_state(direct.ctx, direct.ws, full, samples.data(),
                                                static_cast<int>(samples.size())) == 0;
        benchmark::DoNotOptimize(whisper_full_get_segment_text_from_state(direct.ws, 0));
        return ok;
    };
    tsl::stt::WhisperStt engine(fixture().model, "en", nullptr);
    const tsl::stt::Utterance utterance{tone(16000), 0, 3000, tsl::stt::Speaker::Other};
    const auto run_engine = [&] {
        auto segment = engine.transcribe(utterance);
        return segment && segment->text == "how do i reset my password";
    };
    // Both states exist from here on.
    if (!engine.preload() || !run_engine() || !run_direct()) {
        state.SkipWithError("whisper.cpp or the engine failed");
        return;
    }
    Timed whisper_alone;
    Timed ours;
    int iteration = 0;
    for (auto _ : state) {
        bool ok = false;
        if (iteration++ % 2 == 0) {
            ok = whisper_alone.time(run_direct) && ours.time(run_engine);
        } else {
            ok = ours.time(run_engine) && whisper_alone.time(run_direct);
        }
        if (!ok) {
            state.SkipWithError("whisper.cpp or the engine failed");
            return;
        }
        state.SetIterationTime(ours.last_wall);
    }
    state.counters["whisper_ms"] = whisper_alone.mean_ms();
    state.counters["engine_ms"] = ours.mean_ms();
    state.counters["ratio"] = whisper_alone.wall > 0 ? ours.wall / whisper_alone.wall : 0;
    state.counters["rtf_whisper"] = whisper_alone.rtf();
    state.counters["rtf_engine"] = ours.rtf();
    state.counters["whisper_cpu_ms"] = whisper_alone.mean_cpu_ms();
    state.counters["engine_cpu_ms"] = ours.mean_cpu_ms();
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
    full.n_threads = tsl::bench::measured_or_smoke(full.n_threads, 1);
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
    Timed loads;
    for (auto _ : state) {
        loads.time([] {
            auto samples = tsl::audio::load_audio_file(fixture().wav_8k);
            benchmark::DoNotOptimize(samples);
            return true;
        });
    }
    benchmark::DoNotOptimize(silenced);
    state.counters["rtf"] = loads.rtf();
}

BENCHMARK(BM_EngineAgainstWhisperDirect)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(60));
BENCHMARK(BM_ResultAssembly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadResampled8kWav)->Unit(benchmark::kMicrosecond);

}  // namespace
