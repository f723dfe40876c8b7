// Voice-activity detection over ten minutes (one in a smoke run) of synthetic speech-like frames:
// a low noise bed with bursts of syllable-shaped noise of 0.5 to 6 s and pauses of 0.2 to 2 s, so
// the detector runs through warm-up, onsets, hangover flushes and maximum-length cuts. Reports the
// audio processed per second of processing time as "x_realtime" (one thread).
#include "smoke.h"
#include "vad/detector.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using tsl::audio::AudioFrame;

// The length of the frames, in milliseconds.
std::uint64_t audio_ms() {
    return tsl::bench::measured_or_smoke<std::uint64_t>(10 * 60 * 1000, 60 * 1000);
}

class Noise {
public:
    float next() {  // uniform in [-1, 1)
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(static_cast<std::int64_t>(state_ >> 11) -
                                  (std::int64_t{1} << 52)) /
               static_cast<float>(std::int64_t{1} << 52);
    }
    std::uint64_t below(std::uint64_t n) {  // uniform in [0, n)
        next();
        return (state_ >> 33) % n;
    }

private:
    std::uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

std::vector<AudioFrame> speech_like_frames() {
    Noise noise;
    std::vector<AudioFrame> frames;
    const std::uint64_t length_ms = audio_ms();
    frames.reserve(length_ms / tsl::audio::kFrameMs);
    std::uint64_t t = 0;
    bool speaking = false;
    std::uint64_t segment_end = 0;
    while (t < length_ms) {
        if (t >= segment_end) {
            speaking = !speaking;
            segment_end = t + (speaking ? 500 + noise.below(5500) : 200 + noise.below(1800));
        }
        AudioFrame frame;
        frame.samples.resize(tsl::audio::kFrameSamples);
        for (std::size_t i = 0; i < frame.samples.size(); ++i) {
            const double ms = static_cast<double>(t) + static_cast<double>(i) / 16.0;
            // Syllables of about 200 ms: a rectified sine envelope between 0.05 and 0.35.
            const float envelope =
                speaking ? 0.05f + 0.3f * static_cast<float>(std::abs(std::sin(ms * 0.0157)))
                         : 0.0f;
            frame.samples[i] = 0.003f * noise.next() + envelope * noise.next();
        }
        frame.start_ms = t;
        frame.end_ms = t + tsl::audio::kFrameMs;
        frames.push_back(std::move(frame));
        t += tsl::audio::kFrameMs;
    }
    return frames;
}

void BM_VadTenMinutes(benchmark::State& state) {
    const std::vector<AudioFrame> frames = speech_like_frames();
    std::uint64_t utterances = 0;
    for (auto _ : state) {
        tsl::vad::VadState vad = tsl::vad::new_vad_state(0, tsl::vad::VadConfig{});
        for (const AudioFrame& frame : frames) {
            auto utterance = tsl::vad::vad_process_chunk(vad, frame);
            if (utterance) {
                ++utterances;
                benchmark::DoNotOptimize(utterance->samples.data());
            }
        }
    }
    const double audio_seconds =
        static_cast<double>(state.iterations()) * static_cast<double>(audio_ms()) / 1000.0;
    state.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
    state.counters["utterances_per_10min"] =
        static_cast<double>(utterances) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VadTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace
