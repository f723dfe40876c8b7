/*
 * Adapts the desktop's audio devices to the capture interface the loop works with. The adapter
 * owns the stream set and passes each call to a free function on it, so pausing, rebuilding and
 * counting act on the same streams.
 */
#include "app/pipeline/loop_capture.h"

#include "audio_devices/capture_streams.h"

namespace tsl::pipeline {
namespace {

class DeviceLoopCapture final : public LoopCapture {
public:
    explicit DeviceLoopCapture(audio_devices::CaptureStreams streams)
        : streams_(std::move(streams)) {}
    // Releasing the capture stops it, so an owner may drop it without calling stop(); after a
    // stop() the same function runs a second time.
    ~DeviceLoopCapture() override { audio_devices::stop_capture_streams(streams_); }

    Status open(audio::FrameSink sink) override {
        return audio_devices::open_capture_streams(streams_, std::move(sink));
    }
    void pause() override { audio_devices::pause_capture_streams(streams_); }
    Status rebuild() override { return audio_devices::rebuild_capture_stream(streams_); }
    void stop() override { audio_devices::stop_capture_streams(streams_); }
    std::size_t open_stream_count() const override { return streams_.streams.size(); }
    std::size_t ended_stream_count() const override {
        return audio_devices::ended_stream_count(streams_);
    }

private:
    audio_devices::CaptureStreams streams_;
};

}  // namespace

LoopCapturePtr device_loop_capture(audio_devices::CaptureStreams streams) {
    return std::make_unique<DeviceLoopCapture>(std::move(streams));
}

}  // namespace tsl::pipeline
