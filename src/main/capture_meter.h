#pragma once
// The per-second level meters of the capture test mode and the sample figures of the mic test:
// frame levels, the meter bar, peak and RMS. CaptureMeters is thread-safe (one mutex); the rest
// are pure functions.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace tsl::cli {

/// Root mean square of the samples; 0 for none.
float frame_level(std::span<const float> samples);

/// "#" times the average times 200 with the fraction dropped, between 0 and 30.
std::string meter_bar(float average);

/// The largest absolute value, not-a-number values ignored; 0 for none.
float peak_amplitude(std::span<const float> samples);

/// Square root of the sum of squares over the count; 0 for none.
float rms_amplitude(std::span<const float> samples);

struct SecondReading {
    std::uint64_t frames = 0;
    double average = 0.0;  // 0 when no frame arrived
    float peak = 0.0f;
};

/// The meters of the two sources (0 microphone, 1 loopback): the current second's frames, level
/// sum and peak, and the total frames.
class CaptureMeters {
public:
    /// Called by the frame sink for every frame; other sources are ignored.
    void add(std::uint8_t source, float level);
    /// The current second of `source`, which starts over at 0.
    SecondReading take_second(std::uint8_t source);
    std::uint64_t total(std::uint8_t source) const;

private:
    struct Source {
        std::uint64_t frames = 0;
        double sum = 0.0;
        float peak = 0.0f;
        std::uint64_t total = 0;
    };
    mutable std::mutex mutex_;
    Source sources_[2];  // guarded by mutex_
};

}  // namespace tsl::cli
