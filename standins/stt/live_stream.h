#pragma once
// A recognition stream whose partial results are decoded on a thread of its own, below the
// priority of the process's other threads (so that the caller's own work never waits for a
// partial): appending audio never decodes, a partial decoded in the background waits until it is
// taken (only the latest is kept), and the final first drops the partial that waits and stops the
// one that runs, then decodes on the caller's thread, which waits for it anyway and whose priority
// was never lowered. Restarting the stream (a new utterance) drops the partials in the same way. A
// failed partial is dropped, whatever failed (the copy of the audio, the decoder), and the thread
// goes on. The thread ends with the stream. Thread-safe.
#include "common/error.h"
#include "paced_stream.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace tsl::standins {

using FinalDecoder = std::function<Result<Recognition>(std::span<const float>, DecodeShape)>;
/// A best-effort decode: nothing when it did not run to its end; it stops soon after `stop` rises.
using PartialDecoder = std::function<Result<std::optional<Recognition>>(
    std::span<const float>, DecodeShape, const std::atomic<bool>& stop)>;

struct StreamDecoders {
    FinalDecoder final;
    PartialDecoder partial;
};

/// The decoders of a stream over a loaded model, in `language` (a whisper.cpp code or "auto"):
/// the final goes before all best-effort work, the partial runs only on processors left free.
/// Both borrow their arguments, which must outlive the decoders.
StreamDecoders whisper_stream_decoders(WhisperRecogniser& whisper, const std::string& language);

class LiveStream {
public:
    /// Starts the stream's thread; fails when no thread can be started.
    static Result<std::unique_ptr<LiveStream>> start(StreamDecoders decoders, PacedStream audio);
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    /// Adds audio and returns at once; a partial may become due.
    void append(const float* samples, std::size_t count);
    std::size_t size() const;

    /// The latest partial decoded since the last call, if any.
    std::optional<Recognition> take_partial();

    /// Ends the input: no partial is handed out or decoded any more; then decodes the final over
    /// all of the audio on the calling thread.
    Result<Recognition> final();

    /// Drops the audio and every partial; the stream takes audio again for a new utterance.
    void restart();

private:
    LiveStream(StreamDecoders decoders, PacedStream audio)
        : decoders_(std::move(decoders)), audio_(std::move(audio)) {}
    void run();
    // Under the lock, which it gives up while the decoder runs: one partial decode, when one is
    // due.
    void decode_partial(std::unique_lock<std::mutex>& lock);
    // Under the lock: drops the waiting partial and stops the running one, waiting until it has.
    void drop_partials(std::unique_lock<std::mutex>& lock);

    StreamDecoders decoders_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    PacedStream audio_;
    std::optional<Recognition> ready_;
    std::atomic<bool> stop_{false};  // asks the running partial to stop
    bool fresh_ = false;             // audio came since the last partial attempt
    bool ended_ = false;
    bool running_ = false;
    bool closing_ = false;
    std::thread worker_;
};

}  // namespace tsl::standins
