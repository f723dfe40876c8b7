#pragma once
// The handle of one capture: the microphone (label "mic", source 0) and the loopback of an output
// device (label "loopback", source 1), each on a device chosen from the preferences or the system
// default, with a fallback to the default when a requested device cannot be opened, and the
// silence filler of the loopback side. Thread rule: one thread at a time opens, pauses, resumes
// and stops a handle; frames reach the sink on the backend's threads and the filler's thread.
#include "audio/capture_gate.h"
#include "audio/frame_sink.h"
#include "audio/source_timeline.h"
#include "audio_devices/device_records.h"
#include "audio_devices/resampled_stream.h"
#include "common/error.h"
#include "platform/audio/audio_host.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tsl::audio_devices {

/// The control of one open stream; dropping it closes the stream.
using CaptureStream = platform::audio::AudioStream;

/// Told about every device a side opened (also after a rebuild), on the opening thread.
using SelectionObserver = std::function<void(AudioDeviceSelection selection)>;

inline constexpr std::string_view kMicLabel = "mic";
inline constexpr std::string_view kLoopbackLabel = "loopback";

struct CaptureStreamEntry {
    std::string_view label;  // kMicLabel or kLoopbackLabel
    audio::SourceTimeline timeline;
    std::unique_ptr<CaptureStream> stream;
    std::uint8_t source = audio::kMicrophoneSource;
    /// Set once the sound server ended the stream for good; only a rebuild brings the side back.
    StreamEndedFlag ended = std::make_shared<std::atomic<bool>>(false);
};

/// The running silence filler of the loopback side. Stopping (or dropping) it clears the running
/// flag and waits for the thread, which ends within one 30 ms pass.
class FillerThread {
public:
    FillerThread(std::shared_ptr<std::atomic<bool>> running, std::thread thread)
        : running_(std::move(running)), thread_(std::move(thread)) {}
    FillerThread(FillerThread&&) noexcept = default;
    /// Stops this filler first.
    FillerThread& operator=(FillerThread&& other) noexcept;
    FillerThread(const FillerThread&) = delete;
    FillerThread& operator=(const FillerThread&) = delete;
    ~FillerThread() { stop(); }

    void stop();

private:
    std::shared_ptr<std::atomic<bool>> running_;
    std::thread thread_;
};

/// A side that was open and could not be rebuilt: every later rebuild tries to open it again,
/// continuing its timeline.
struct LostCaptureSide {
    std::string_view label;  // kMicLabel or kLoopbackLabel
    audio::SourceTimeline timeline;
};

struct CaptureStreams {
    /// The audio backend the sides are opened on; outlives the handle.
    platform::audio::AudioHost* host = nullptr;
    /// The open streams, the microphone first when both opened at once.
    std::vector<CaptureStreamEntry> streams;
    /// The sides a rebuild lost; a side that never opened is not among them.
    std::vector<LostCaptureSide> lost_sides;
    /// input_device is the requested microphone, output_device the requested loopback device.
    AudioPreferences preferences;
    audio::CaptureGate gate;
    /// Set by a successful open; its presence means the capture was started.
    std::optional<audio::SharedFrameSink> sink;
    std::optional<FillerThread> filler;
    /// Empty: no observer.
    SelectionObserver observer;
};

/// A handle with no streams, no sink, no filler and no observer.
CaptureStreams make_capture_streams(platform::audio::AudioHost& host, AudioPreferences preferences,
                                    audio::CaptureGate gate);

/// Opens both sides (a side without a usable device is left out with a line on standard error),
/// starts the silence filler when the loopback opened, and from then on delivers every frame to
/// `sink`. Precondition: the handle was never opened. Fails with
/// "no capture devices available (neither mic nor loopback)" when neither side opened.
Status open_capture_streams(CaptureStreams& streams, audio::FrameSink sink);

/// Closes every stream in order, forgets the lost sides and stops the filler. The sink, observer
/// and preferences stay.
void stop_capture_streams(CaptureStreams& streams);

/// Asks every stream to pause; failures are only printed (the gate drops the frames anyway).
void pause_capture_streams(CaptureStreams& streams);

/// How many of the open streams the sound server has ended for good (they deliver nothing until a
/// resume rebuilds them). Safe to call while the streams run.
std::size_t ended_stream_count(const CaptureStreams& streams);

/// Resumes every stream; a stream that does not come back is rebuilt on a freshly chosen device,
/// continuing its timeline, and so is every side an earlier rebuild lost. Succeeds only when every
/// side that was ever open delivers again. Fails with "capture was never started, cannot rebuild:
/// {}" or "capture could not be restarted for: {}" (the labels concerned, joined by ", "); a side
/// it could not open is kept among the lost sides.
Status rebuild_capture_stream(CaptureStreams& streams);

/// Opens one side's stream on `device` and starts it: queries the configuration of `label`'s
/// direction, builds the resampled stream and plays it, then prints the stream-opened line.
/// `ended` is set once the sound server ends the stream.
/// Fails with "{label} config query failed: {}", "{label} stream build failed: {}" or
/// "{label} stream play failed: {}".
Result<std::unique_ptr<CaptureStream>> open_mic_stream(platform::audio::AudioHost& host,
                                                       const platform::audio::AudioDevice& device,
                                                       audio::SharedFrameSink sink,
                                                       audio::SourceTimeline timeline,
                                                       audio::CaptureGate gate,
                                                       StreamEndedFlag ended);
Result<std::unique_ptr<CaptureStream>> open_loopback_stream(
    platform::audio::AudioHost& host, const platform::audio::AudioDevice& device,
    audio::SharedFrameSink sink, audio::SourceTimeline timeline, audio::CaptureGate gate,
    StreamEndedFlag ended);

/// "[capture] {label:<8} {name} | {rate} Hz, {channels} ch, {format}" on standard output; a
/// device without a readable name shows "<unknown>".
void log_stream_opened(std::string_view label, const std::optional<std::string>& device_name,
                       const platform::audio::StreamConfig& config);

}  // namespace tsl::audio_devices
