/*
 * Turns audio samples into levels and gathers those levels into per-source readings. A frame's RMS
 * goes into add, which updates the running second and the lifetime total together under one lock.
 * take_second then reads and clears the second in one locked step, so no frame is lost or counted
 * twice between readings.
 */
#include "main/capture_meter.h"

#include <algorithm>
#include <cmath>

namespace tsl::cli {

float frame_level(std::span<const float> samples) {
    return rms_amplitude(samples);
}

std::string meter_bar(float average) {
    // An average of 0.0625 gives 12.5 and so 12 marks; 0.004 gives 0.8 and no mark; from 0.15
    // upwards the bar stays at 30.
    const float scaled = average * 200.0f;
    // Written so that NaN gives no bar.
    const auto count = scaled >= 1.0f ? std::min(static_cast<int>(scaled), 30) : 0;
    return std::string(static_cast<std::size_t>(count), '#');
}

float peak_amplitude(std::span<const float> samples) {
    float peak = 0.0f;
    for (const float sample : samples) {
        if (!std::isnan(sample)) {
            peak = std::max(peak, std::fabs(sample));
        }
    }
    return peak;
}

float rms_amplitude(std::span<const float> samples) {
    if (samples.empty()) {
        return 0.0f;
    }
    double squares = 0.0;
    // Unlike the peak, this does not skip NaN: one such sample makes the whole result NaN.
    for (const float sample : samples) {
        squares += static_cast<double>(sample) * sample;
    }
    return static_cast<float>(std::sqrt(squares / static_cast<double>(samples.size())));
}

void CaptureMeters::add(std::uint8_t source, float level) {
    if (source > 1) {
        return;
    }
    std::lock_guard lock(mutex_);
    auto& meter = sources_[source];
    ++meter.frames;
    meter.sum += level;
    meter.peak = std::max(meter.peak, level);
    ++meter.total;
}

SecondReading CaptureMeters::take_second(std::uint8_t source) {
    std::lock_guard lock(mutex_);
    auto& meter = sources_[source];
    SecondReading reading{meter.frames,
                          meter.frames == 0 ? 0.0 : meter.sum / static_cast<double>(meter.frames),
                          meter.peak};
    // The total is left alone, as it counts across seconds.
    meter.frames = 0;
    meter.sum = 0.0;
    meter.peak = 0.0f;
    return reading;
}

std::uint64_t CaptureMeters::total(std::uint8_t source) const {
    std::lock_guard lock(mutex_);
    return sources_[source].total;
}

}  // namespace tsl::cli
