#pragma once
// The audio of one recognition stream in our stand-in runtimes and the pacing of its decodes: a
// partial result is best effort (decoded over a window cut to the audio so far, skipped while the
// stream's previous decode took longer than the audio that came since, and left out when the
// decoder does not run it), while the final is always decoded over the model's whole window from
// all of the audio. Not thread-safe: one stream per caller at a time.
#include "common/error.h"
#include "whisper_recogniser.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tsl::standins {

/// How one stream decodes: the thread counts of its partial and final decodes.
struct StreamThreads {
    int partial = 1;
    int final = 1;
    bool operator==(const StreamThreads&) const = default;
};

/// The host's thread count when it gives one (above 0) for every decode; else the runtime's own
/// choice for `usable_processors` (the processors this process may run on, 0 when unknown): a
/// final uses all of them, a partial half (at least one).
StreamThreads choose_stream_threads(int requested, std::uint64_t usable_processors);

/// The encoder window (whisper.cpp's audio_ctx, 50 positions per second of audio) of a partial
/// decode over `samples` at 16 kHz: the audio so far and a small margin, at least
/// kPartialMinAudioCtx and at most `full_ctx`.
int partial_audio_ctx(std::size_t samples, int full_ctx);

inline constexpr int kPartialMinAudioCtx = 128;
inline constexpr int kWhisperFullAudioCtx = 1500;

using StreamDecoder = std::function<Result<Recognition>(std::span<const float>, DecodeShape)>;
/// A best-effort decode: nothing when it did not run to its end (its processors were taken).
using PartialDecoder =
    std::function<Result<std::optional<Recognition>>(std::span<const float>, DecodeShape)>;
using StreamClock = std::function<std::chrono::steady_clock::time_point()>;

/// The decoders of a stream over a loaded model, in `language` (a whisper.cpp code or "auto"):
/// the final waits for its processors, the partial runs only on free ones. Both borrow their
/// arguments, which must outlive the decoder.
StreamDecoder final_decoder(WhisperRecogniser& whisper, const std::string& language);
PartialDecoder partial_decoder(WhisperRecogniser& whisper, const std::string& language);

class PacedStream {
public:
    explicit PacedStream(StreamThreads threads, StreamClock clock = std::chrono::steady_clock::now);

    void append(const float* samples, std::size_t count);
    std::size_t size() const { return audio_.size(); }
    /// Drops the audio and the pacing: the next utterance starts afresh.
    void clear();

    /// True once a second of new audio has come since the last partial decode, and at least as
    /// much audio as that decode took.
    bool partial_due() const;

    /// The partial result when one is due and the decoder runs it (nullopt otherwise; one that did
    /// not run is due again at the next call); the time of a decode that ran paces the next.
    Result<std::optional<Recognition>> partial(const PartialDecoder& decode);

    /// The final result: all of the audio over the whole window with the final thread count.
    Result<Recognition> final(const StreamDecoder& decode) const;

private:
    StreamThreads threads_;
    StreamClock clock_;
    std::vector<float> audio_;
    std::size_t decoded_at_ = 0;  // audio size at the last partial decode
    std::chrono::steady_clock::duration last_decode_{};
};

}  // namespace tsl::standins
