/*
 * Carries device blocks from any of three sample formats to timestamped frames. Integer blocks are
 * first scaled to float, then every format takes the same path through on_capture_samples: pause
 * check, down-mix, cleaning, resampling, cutting into frames and delivery. What does not fill a
 * resampler chunk or a frame waits in the producer for the next block, so one producer must see
 * the blocks of its stream in order.
 */
#include "audio/frame_producer.h"

#include "audio/downmix.h"
#include "audio/finite_samples.h"

#include <algorithm>
#include <utility>

namespace tsl::audio {

Result<FrameProducer> make_frame_producer(const CaptureConfig& config, std::uint8_t source,
                                          SharedFrameSink sink, SourceTimeline timeline,
                                          CaptureGate gate) {
    // Must come before make_chunk_resampler, whose converter aborts the program on a rate of 0.
    if (config.sample_rate_hz == 0) {
        return fail("unsupported sample rate: 0 Hz");
    }
    return FrameProducer{
        .resampler = make_chunk_resampler(config.sample_rate_hz, kFrameRateHz),
        .pending_output = {},
        .mono = {},
        .conversion = {},
        .timeline = std::move(timeline),
        .sink = std::move(sink),
        .gate = std::move(gate),
        .channels = std::max<std::uint16_t>(config.channels, 1),
        .source = source,
    };
}

void on_capture_samples(FrameProducer& producer, std::span<const float> interleaved) {
    if (interleaved.empty()) {
        return;
    }
    if (producer.gate->paused.load()) {
        // The converter keeps its input remainder, so up to 479 samples from before the pause
        // are converted together with the first audio after it.
        producer.pending_output.clear();
        return;
    }
    producer.mono.clear();
    downmix_append(interleaved, producer.channels, producer.mono);
    // Before the resampler, which would spread a NaN over its neighbours.
    zero_non_finite(producer.mono);
    push_resampler_input(producer.resampler, producer.mono, producer.pending_output);

    std::vector<float>& pending = producer.pending_output;
    std::size_t offset = 0;
    // One block may complete no frame, one or several. With 1000 samples pending, two frames leave
    // and 40 samples stay; the single erase after the loop avoids shifting the rest once per
    // frame.
    for (; pending.size() - offset >= kFrameSamples; offset += kFrameSamples) {
        const auto first = pending.begin() + static_cast<std::ptrdiff_t>(offset);
        std::vector<float> samples(first, first + kFrameSamples);
        // Takes one slot per frame, and only for a full one, so blocks discarded during a pause
        // use up no slots here.
        const std::uint64_t start = producer.timeline.take_slot();
        producer.sink.deliver(
            AudioFrame{std::move(samples), start, start + kFrameMs, producer.source});
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

void on_capture_block(FrameProducer& producer, std::span<const std::int16_t> interleaved) {
    producer.conversion.clear();
    for (const std::int16_t s : interleaved) {
        // Maps -32768 to exactly -1 and 32767 to just under 1.
        producer.conversion.push_back(static_cast<float>(s) / 32768.0f);
    }
    on_capture_samples(producer, producer.conversion);
}

void on_capture_block(FrameProducer& producer, std::span<const std::uint16_t> interleaved) {
    producer.conversion.clear();
    for (const std::uint16_t u : interleaved) {
        // Unsigned silence sits at 32768, so that value becomes 0 and 0 becomes -1.
        producer.conversion.push_back((static_cast<float>(u) - 32768.0f) / 32768.0f);
    }
    on_capture_samples(producer, producer.conversion);
}

void on_capture_block(FrameProducer& producer, std::span<const float> interleaved) {
    on_capture_samples(producer, interleaved);
}

}  // namespace tsl::audio
