#pragma once
// An audio backend driven by a test script: a device list, system defaults, enumeration failures,
// streams that fail to build, play or pause, devices lost mid-stream and blocks delivered on
// demand. Thread-safe: the script may run on one thread while streams are controlled on another;
// blocks and stream errors are delivered on the thread that calls deliver() or lose_device().
// The host must outlive every stream it built.
#include "platform/audio/audio_host.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::platform::audio {

/// A device that offers input configurations only (a microphone).
AudioDevice scripted_input(std::string id, std::optional<std::string> name, StreamConfig config);
/// A device that offers output configurations only (speakers; capturing from it is loopback).
AudioDevice scripted_output(std::string id, std::optional<std::string> name, StreamConfig config);

class ScriptedAudioHost final : public AudioHost {
public:
    ScriptedAudioHost() = default;
    ScriptedAudioHost(const ScriptedAudioHost&) = delete;
    ScriptedAudioHost& operator=(const ScriptedAudioHost&) = delete;

    // --- the script ---
    void add_device(AudioDevice device);
    /// The device disappears from the list (and as a default); its open streams report
    /// "the device was removed" as their end and fail play and pause from then on.
    void lose_device(std::string_view id);
    /// Every open stream on the device reports `text` as a failure it survives: it goes on.
    void report_stream_error(std::string_view id, const std::string& text);
    void set_default(Direction direction, std::optional<std::string> id);
    /// While set, devices() fails with this text, from the call after the next `after_calls`.
    void fail_enumeration(std::optional<std::string> text, std::size_t after_calls = 0);
    /// While set, building, playing or pausing a stream on the device fails with this text.
    void fail_build(std::string id, std::optional<std::string> text);
    void fail_play(std::string id, std::optional<std::string> text);
    void fail_pause(std::string id, std::optional<std::string> text);

    /// Hands one block to every playing stream on the device, on the calling thread (blocks whose
    /// type differs from a stream's format are skipped). Returns the number of streams reached.
    std::size_t deliver(std::string_view id, const SampleBlock& block);

    // --- what happened ---
    /// Device ids of every build attempt, in order, failed ones included.
    std::vector<std::string> build_attempts() const;
    /// Streams on the device that are open (not dropped) and playing.
    std::size_t playing_streams(std::string_view id) const;
    std::size_t open_streams(std::string_view id) const;

    // --- AudioHost ---
    std::optional<AudioDevice> default_device(Direction direction) override;
    Result<std::vector<AudioDevice>> devices() override;
    Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                            const StreamConfig& config,
                                                            DataCallback on_data,
                                                            ErrorCallback on_error) override;

    struct StreamState;

private:
    friend class ScriptedStream;
    struct Failures {
        std::optional<std::string> build;
        std::optional<std::string> play;
        std::optional<std::string> pause;
    };
    std::optional<std::string> failure_for(const std::string& id,
                                           std::optional<std::string> Failures::*which) const;
    std::vector<std::shared_ptr<StreamState>> streams_on(std::string_view id) const;

    mutable std::mutex mutex_;
    std::vector<AudioDevice> devices_;
    std::optional<std::string> default_input_;
    std::optional<std::string> default_output_;
    std::optional<std::string> enumeration_failure_;
    std::size_t enumerations_before_failure_ = 0;
    std::map<std::string, Failures, std::less<>> failures_;
    std::vector<std::string> build_attempts_;
    // Weak: a stream's state belongs to the stream; the host only finds the ones still open.
    std::vector<std::weak_ptr<StreamState>> streams_;
};

}  // namespace tsl::platform::audio
