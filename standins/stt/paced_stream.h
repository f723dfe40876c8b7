#pragma once
// The audio of one recognition stream in our stand-in runtimes and the pacing of its partial
// decodes: a partial result is best effort (decoded over a window cut to the audio so far, due
// once a second of new audio has come and at least as much audio as the stream's previous partial
// decode took, and, for a stream that keeps to real time, never while its audio arrives faster
// than real time), while the final is decoded from all of the audio and asks for the model's whole
// window (which the recogniser keeps where its processors would finish it in time,
// final_window.h). Not thread-safe: LiveStream guards it.
#include "whisper_recogniser.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tsl::standins {

/// The most threads a decode of a stream may use: the host's count when it gives one (above 0),
/// else every processor this process may run on (`usable_processors`, 0 when unknown).
int stream_thread_limit(int requested, std::uint64_t usable_processors);

/// The encoder window (whisper.cpp's audio_ctx, 50 positions per second of audio) of a partial
/// decode over `samples` at 16 kHz: the audio so far and a small margin, at least
/// kPartialMinAudioCtx and at most `full_ctx`.
int partial_audio_ctx(std::size_t samples, int full_ctx);

inline constexpr int kPartialMinAudioCtx = 128;
inline constexpr int kWhisperFullAudioCtx = 1500;

using StreamClock = std::function<std::chrono::steady_clock::time_point()>;

/// A partial decode to run: a copy of the audio so far and its shape.
struct PartialJob {
    std::vector<float> audio;
    DecodeShape shape;
};

class PacedStream {
public:
    /// `keeps_to_real_time`: no partial is due while the audio so far is more than half a second
    /// ahead of the time since its first sample arrived.
    PacedStream(int thread_limit, bool keeps_to_real_time,
                StreamClock clock = std::chrono::steady_clock::now);

    void append(const float* samples, std::size_t count);
    std::size_t size() const { return audio_.size(); }
    const std::vector<float>& audio() const { return audio_; }
    /// Drops the audio and the pacing: the next utterance starts afresh.
    void clear();

    bool partial_due() const;
    /// The partial to decode now, when one is due.
    std::optional<PartialJob> partial_job() const;
    /// A partial decode over the first `samples` ran to its end and took `took`: it paces the next.
    void partial_decoded(std::size_t samples, std::chrono::steady_clock::duration took);

    /// The final's shape: the whole window, where it fits the processors, with the stream's thread
    /// limit.
    DecodeShape final_shape() const { return {0, thread_limit_}; }
    std::chrono::steady_clock::time_point now() const { return clock_(); }

private:
    int thread_limit_;
    bool keeps_to_real_time_;
    StreamClock clock_;
    std::vector<float> audio_;
    std::chrono::steady_clock::time_point first_arrival_{};
    std::size_t decoded_at_ = 0;  // audio size at the last partial decode
    std::chrono::steady_clock::duration last_decode_{};
};

}  // namespace tsl::standins
