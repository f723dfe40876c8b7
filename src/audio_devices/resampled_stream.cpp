/*
 * Opens a capture stream by wiring two callbacks into the audio host: one passes device blocks to
 * a frame producer, the other logs stream errors and raises the ended flag. The sample format and
 * the producer are settled first, so a failure in either returns before the host is asked for a
 * stream. The sink, timeline and gate move into the producer, which lives as long as a copy of the
 * data callback does.
 */
#include "audio_devices/resampled_stream.h"

#include "audio/frame_producer.h"
#include "common/log.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

namespace tsl::audio_devices {

using platform::audio::SampleBlock;
using platform::audio::SampleFormat;
using platform::audio::StreamError;

Result<std::unique_ptr<platform::audio::AudioStream>> build_resampled_input_stream(
    platform::audio::AudioHost& host, const platform::audio::AudioDevice& device,
    const platform::audio::StreamConfig& config, std::uint8_t source, audio::SharedFrameSink sink,
    audio::SourceTimeline timeline, audio::CaptureGate gate, StreamEndedFlag ended) {
    if (config.format != SampleFormat::I16 && config.format != SampleFormat::U16 &&
        config.format != SampleFormat::F32) {
        return fail(fmt::format("unsupported sample format: {}", to_string(config.format)));
    }
    auto producer =
        audio::make_frame_producer({config.sample_rate_hz, config.channels}, source,
                                   std::move(sink), std::move(timeline), std::move(gate));
    if (!producer) {
        return fail(std::move(producer).error());
    }
    // Shared only because std::function needs a copyable callable: the data callback is the
    // producer's one user, on the stream's thread.
    auto owned = std::make_shared<audio::FrameProducer>(std::move(*producer));
    auto on_data = [owned](const SampleBlock& block) {
        // The block is a variant over sample types; visiting it picks the matching
        // on_capture_block call, so one callback serves them all.
        std::visit([&](auto samples) { audio::on_capture_block(*owned, samples); }, block);
    };
    auto on_error = [ended = std::move(ended)](const StreamError& failure) {
        log::error("[capture] stream error: {:#}", failure.error);
        // Other failures are only logged. The flag is never cleared here, so a reader that polls
        // late still sees it.
        if (failure.ended) {
            ended->store(true);
        }
    };
    return host.build_input_stream(device, config, std::move(on_data), std::move(on_error));
}

}  // namespace tsl::audio_devices
