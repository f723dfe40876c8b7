/*
 * Measures a microphone for a limited time. The calling thread resolves a device, checks its
 * configuration, starts a stream and sleeps, while the stream's callback turns blocks into levels
 * and hands them to the emitter at a limited rate. The two sides share only the meter, which the
 * callback keeps alive. Each setup step returns its error before the next one begins.
 */
#include "audio_devices/microphone_check.h"

#include "audio_devices/capture_streams.h"
#include "audio_devices/device_listing.h"
#include "common/log.h"
#include "common/monotonic_clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>
#include <variant>

namespace tsl::audio_devices {

using platform::audio::SampleBlock;
using platform::audio::SampleFormat;

namespace {

// Maps -32768 to exactly -1 and 32767 to just under 1.
float to_float(std::int16_t s) {
    return static_cast<float>(s) / 32768.0f;
}
// Unsigned samples are centred on 32768: that value is silence, and 0 becomes -1.
float to_float(std::uint16_t u) {
    return (static_cast<float>(u) - 32768.0f) / 32768.0f;
}
float to_float(float f) {
    return f;
}

void on_mic_check_stream_error(const platform::audio::StreamError& failure) {
    log::error("[mic-check] stream error: {:#}", failure.error);
}

}  // namespace

float block_level(const SampleBlock& block) {
    // The overloads of to_float pick the conversion by sample type, so each alternative of the
    // block needs one. Samples 0.5 and -0.5 sum to 0.5 in squares, average 0.25 and give a level
    // of 0.5.
    return std::visit(
        [](auto samples) {
            if (samples.empty()) {
                return 0.0f;
            }
            double sum = 0.0;
            for (const auto sample : samples) {
                const float value = to_float(sample);
                // One NaN would spoil the whole sum. A skipped sample still counts in the divisor,
                // so 1.0 and NaN give about 0.71.
                if (std::isfinite(value)) {
                    const double clamped = std::clamp(value, -1.0f, 1.0f);
                    sum += clamped * clamped;
                }
            }
            const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
            return static_cast<float>(std::min(1.0, rms));
        },
        block);
}

void on_mic_check_block(LevelMeter& meter, const SampleBlock& block, std::uint64_t now_ns) {
    // Blocks inside the interval are dropped, not accumulated: a level describes a single block.
    // After one measured at 0 ms, a block at 90 ms is ignored and one at 100 ms is measured.
    if (meter.last_measured_ns && now_ns - *meter.last_measured_ns < kLevelIntervalNs) {
        return;
    }
    // Set before emitting, so a failed emission also waits out the interval.
    meter.last_measured_ns = now_ns;
    if (auto emitted = meter.emit_level(block_level(block)); !emitted) {
        log::error("[mic-check] emit level failed: {:#}", emitted.error());
    }
}

Result<AudioDeviceSelection> run_microphone_check(platform::audio::AudioHost& host,
                                                  const std::optional<std::string>& requested,
                                                  std::chrono::milliseconds duration,
                                                  const LevelEmitter& emit_level) {
    auto resolved = resolve_capture_device(host, AudioDeviceKind::Input, requested);
    if (!resolved) {
        return fail(std::move(resolved).error());
    }
    if (!*resolved) {
        return fail("no microphone device available");
    }
    ResolvedDevice chosen = std::move(**resolved);

    // The outer value says whether the device has an input direction, the inner one whether its
    // configuration could be queried.
    const auto& entry = chosen.device.input_config;
    if (!entry) {
        return fail("the device offers no input configuration");
    }
    if (!*entry) {
        return fail(entry->error());
    }
    const platform::audio::StreamConfig config = **entry;
    log_stream_opened("mic-check", chosen.device.name, config);

    if (config.format != SampleFormat::I16 && config.format != SampleFormat::U16 &&
        config.format != SampleFormat::F32) {
        return fail(
            fmt::format("unsupported microphone sample format: {}", to_string(config.format)));
    }
    // Shared only because std::function needs a copyable callable; the stream's thread is the
    // meter's one user.
    auto meter = std::make_shared<LevelMeter>(LevelMeter{emit_level, std::nullopt});
    // The callback holds the meter, which holds its own copy of the emitter, so it refers to
    // nothing on this function's stack.
    auto on_data = [meter](const SampleBlock& block) {
        on_mic_check_block(*meter, block, monotonic_now_ns());
    };
    auto stream = host.build_input_stream(chosen.device, config, std::move(on_data),
                                          on_mic_check_stream_error);
    if (!stream) {
        return fail(std::move(stream).error());
    }
    if (auto played = (*stream)->play(); !played) {
        return fail(std::move(played).error());
    }
    std::this_thread::sleep_for(duration);
    // Closes the stream before the selection is returned.
    stream->reset();
    return std::move(chosen.selection);
}

}  // namespace tsl::audio_devices
