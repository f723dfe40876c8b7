#pragma once
// The audio device library: the sound system's devices with their default configurations, and
// input streams that deliver interleaved samples on a thread of the backend. An input stream on an
// output device captures what that device plays (its loopback).
// Thread rule: an AudioHost may be used from several threads at once; one AudioStream is
// controlled from one thread at a time, while its callbacks run on the backend's thread.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tsl::platform::audio {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };
/// "I16", "F32", ...
std::string_view to_string(SampleFormat format);

/// Which configurations a device offers: capture (input) or playback (output).
enum class Direction { Input, Output };

struct StreamConfig {
    std::uint32_t sample_rate_hz = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;

    bool operator==(const StreamConfig&) const = default;
};

/// One device as the backend reported it when it was enumerated.
struct AudioDevice {
    /// The backend's key for the device (for PulseAudio the source that a stream records from).
    std::string id;
    /// The human-readable name; absent when the backend cannot read it.
    std::optional<std::string> name;
    /// Present when the device offers configurations of that direction: its default
    /// configuration, or why that could not be read.
    std::optional<Result<StreamConfig>> input_config;
    std::optional<Result<StreamConfig>> output_config;
};

/// The device's configuration entry for one direction (absent: the direction is not offered).
const std::optional<Result<StreamConfig>>& config_for(const AudioDevice& device, Direction d);

/// One block of interleaved samples in the stream's format. Valid only during the callback.
using SampleBlock = std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>,
                                 std::span<const float>>;

/// Called on the backend's thread for every block; must not block on I/O and must not throw.
using DataCallback = std::function<void(const SampleBlock& block)>;
/// A failure the running stream reports: its display text, and whether the stream ended for good
/// (the device removed, the stream killed, the connection to the sound server lost: it delivers
/// nothing from then on and can only be built anew) or goes on.
struct StreamError {
    Error error;
    bool ended = false;
};

/// Called on the backend's thread when the running stream reports a failure.
using ErrorCallback = std::function<void(const StreamError& failure)>;

/// An open input stream. Created paused; dropping it closes the stream, after which no callback
/// runs any more. Never drop a stream from inside its own callbacks.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual Status play() = 0;
    virtual Status pause() = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;

    /// The system default device of a direction; absent when there is none or it cannot be read.
    virtual std::optional<AudioDevice> default_device(Direction direction) = 0;
    /// Every device of the system, in the backend's order.
    virtual Result<std::vector<AudioDevice>> devices() = 0;
    /// Builds a stream that is not yet playing. `config.format` must be I16, U16 or F32. On a
    /// device that only offers output configurations the stream captures the device's loopback.
    virtual Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                                    const StreamConfig& config,
                                                                    DataCallback on_data,
                                                                    ErrorCallback on_error) = 0;
};

}  // namespace tsl::platform::audio
