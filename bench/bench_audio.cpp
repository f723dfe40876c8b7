// Capture data path throughput: interleaved device blocks of 10 ms to 30 ms frames of 16 kHz
// mono. The "x_realtime" counter is seconds of audio converted per second of CPU time.
#include "audio/frame_producer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace tsl::audio;

// Times how fast device blocks become frames. Each registered case passes its sample type, rate
// and channel count to one shared template, which builds a tone block and a frame producer before
// timing starts, then pushes that same block once per iteration. Finished frames return through a
// sink that counts them.
template <class Sample>
std::vector<Sample> tone_block(std::uint32_t rate, std::uint16_t channels, std::size_t frames);

template <>
std::vector<float> tone_block<float>(std::uint32_t rate, std::uint16_t channels,
                                     std::size_t frames) {
    std::vector<float> block;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            // Channels vary in the inner loop, so samples come out interleaved, and channel c
            // sounds at 440 + c Hz, so stereo sides differ.
            block.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * (440.0 + c) * i / rate)));
        }
    }
    return block;
}

template <>
std::vector<std::int16_t> tone_block<std::int16_t>(std::uint32_t rate, std::uint16_t channels,
                                                   std::size_t frames) {
    std::vector<std::int16_t> block;
    for (const float s : tone_block<float>(rate, channels, frames)) {
        // The float tone peaks at 0.5, so the scaled value stays within 16383 and fits 16 bits.
        block.push_back(static_cast<std::int16_t>(s * 32767.0f));
    }
    return block;
}

template <class Sample>
void run_capture(benchmark::State& state, std::uint32_t rate, std::uint16_t channels) {
    std::uint64_t frames = 0;
    SharedFrameSink sink([&frames](AudioFrame frame) {
        benchmark::DoNotOptimize(frame.samples.data());
        ++frames;
    });
    auto producer = make_frame_producer({rate, channels}, kLoopbackSource, sink, {}, {});
    // Whole-number division: 48000 gives 480 and 44100 gives 441. A rate that is not a multiple of
    // 100 would give a block shorter than the 0.01 s credited per iteration below.
    const std::size_t block_frames = rate / 100;  // 10 ms blocks, as the sound server delivers
    const std::vector<Sample> block = tone_block<Sample>(rate, channels, block_frames);
    for (auto _ : state) {
        on_capture_block(*producer, std::span<const Sample>(block));
    }
    const double audio_seconds = static_cast<double>(state.iterations()) * 0.01;
    state.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_CaptureF32Stereo48k(benchmark::State& state) {
    run_capture<float>(state, 48000, 2);
}
void BM_CaptureI16Stereo48k(benchmark::State& state) {
    run_capture<std::int16_t>(state, 48000, 2);
}
void BM_CaptureF32Mono16k(benchmark::State& state) {
    run_capture<float>(state, 16000, 1);
}
void BM_CaptureF32Stereo44k(benchmark::State& state) {
    run_capture<float>(state, 44100, 2);
}

BENCHMARK(BM_CaptureF32Stereo48k);
BENCHMARK(BM_CaptureI16Stereo48k);
BENCHMARK(BM_CaptureF32Mono16k);
BENCHMARK(BM_CaptureF32Stereo44k);

}  // namespace
