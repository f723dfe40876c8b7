// What a benchmark run adds to each utterance outside the engine call, against the engine call
// itself. The sample is six seconds: a second of silence, 67 frames of speech-like sound, then
// silence, which the detector releases as one utterance of about 2.9 s.
//   BM_RunOverheadBatch: measure_entry with an engine that answers at once: the voice-activity
//     cut over 480-sample frames, the drive and its clocks, the timing summary and merge, the
//     hypothesis and the scoring of the entry.
//   BM_RunOverheadIncremental: the same with an incremental engine: 3,200-sample pieces, the
//     event walk and the first-partial mean.
//   BM_WhisperCallTinyModel: one transcribe of that utterance by the whisper engine on the tiny
//     model, the call that the run's own work is compared with.
// The loading of the sample is not the run's work (its entry clock never covers it) and stays
// outside the timed part.
#include "benchmark/entry_measurement.h"
#include "benchmark/segment_cut.h"
#include "stt/whisper_engine.h"
#include "support/tiny_whisper_model.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tsl;
namespace bm = tsl::benchmark;

std::vector<float> burst_sample() {
    std::vector<float> samples(6 * 16000, 0.0f);
    for (std::size_t frame = 0; frame < 67; ++frame) {
        const float level = 0.1f * static_cast<float>(1 + frame % 3);
        for (std::size_t i = 0; i < 480; ++i) {
            samples[16000 + frame * 480 + i] = i % 2 == 0 ? level : -level;
        }
    }
    return samples;
}

bm::ReferenceEntry entry() {
    bm::ReferenceEntry e;
    e.id = "utt";
    e.audio = "utt.wav";
    e.speaker = stt::Speaker::User;
    e.scenario = bm::Scenario::QuietOnset;
    e.reference = "Müller Straße, bitte";
    e.critical_terms = {"Müller"};
    return e;
}

// Answers every call at once with a fixed text.
struct InstantEngine final : stt::SttEngine {
    bool incremental = false;
    stt::EngineCapabilities capabilities() const override { return {incremental, incremental}; }
    Result<stt::Segment> transcribe(const stt::Utterance& u) override {
        return stt::Segment{true, "Müller Straße", u.start_ms, u.end_ms, u.source};
    }
    Result<std::vector<stt::Segment>> push(const stt::Utterance&) override {
        return std::vector<stt::Segment>{stt::Segment{false, "Müller", 0, 0, {}}};
    }
    Result<std::vector<stt::Segment>> finish() override {
        return std::vector<stt::Segment>{stt::Segment{true, "Müller Straße", 0, 0, {}}};
    }
};

void run_overhead(::benchmark::State& state, bool incremental) {
    const auto samples = burst_sample();
    const auto e = entry();
    InstantEngine engine;
    engine.incremental = incremental;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<float> copy = samples;
        bm::RunTally tally;
        state.ResumeTiming();
        if (!bm::measure_entry(tally, engine, e, std::move(copy), vad::VadMode::Shipped,
                               vad::VadConfig{})) {
            state.SkipWithError("measure_entry failed");
            break;
        }
        ::benchmark::DoNotOptimize(tally);
        if (tally.latency.segments != 1) {
            state.SkipWithError("expected one utterance");
            break;
        }
    }
}

void BM_RunOverheadBatch(::benchmark::State& state) {
    run_overhead(state, false);
}
void BM_RunOverheadIncremental(::benchmark::State& state) {
    run_overhead(state, true);
}

void BM_WhisperCallTinyModel(::benchmark::State& state) {
    char pattern[] = "/tmp/bench-run-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::string model = (dir / "tiny.bin").string();
    if (!tsl::test::write_tiny_whisper_model(model,
                                             tsl::test::tiny_model_saying("Müller Straße"))) {
        state.SkipWithError("no model");
        return;
    }
    auto segments = bm::cut_segments(burst_sample(), vad::VadMode::Shipped, {}, stt::Speaker::User);
    if (!segments || segments->size() != 1) {
        state.SkipWithError("expected one utterance");
        return;
    }
    stt::WhisperStt engine(model, "de", nullptr);
    const auto& utterance = segments->front().utterance;
    if (!engine.preload() || !engine.transcribe(utterance)) {
        state.SkipWithError("engine failed");
        return;
    }
    for (auto _ : state) {
        auto segment = engine.transcribe(utterance);
        if (!segment || segment->text != "Müller Straße") {
            state.SkipWithError("wrong transcript");
            break;
        }
        ::benchmark::DoNotOptimize(segment);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_RunOverheadBatch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(BM_RunOverheadIncremental)->Unit(::benchmark::kMicrosecond);
BENCHMARK(BM_WhisperCallTinyModel)
    ->Unit(::benchmark::kMillisecond)
    ->MinTime(tsl::bench::min_time(3.0));
