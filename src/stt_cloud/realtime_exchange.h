#pragma once
// One realtime transcription exchange on a single-threaded asynchronous runtime: a new WebSocket
// connection (TLS verifying the peer and the host name), session.update, the audio, the commit,
// the server's events until the transcript, a close without a code. Not thread-safe: a runtime
// is driven by one blocking thread at a time.
#include "common/error.h"
#include "stt_cloud/cloud_config.h"

#include <chrono>
#include <memory>
#include <span>
#include <string>

namespace tsl::stt_cloud {

/// The whole exchange, connecting included, ends within this.
inline constexpr std::chrono::seconds kCloudSttDeadline{30};

/// A single-threaded asynchronous runtime with network I/O and timers, driven by the thread that
/// calls transcribe_with_deadline. Dropping it shuts it down.
class CloudRuntime {
public:
    /// Fails when the operating system gives no event queue.
    static Result<CloudRuntime> create();

    CloudRuntime(CloudRuntime&&) noexcept;
    CloudRuntime& operator=(CloudRuntime&&) noexcept;
    ~CloudRuntime();

    struct Io;
    Io& io() { return *io_; }

private:
    explicit CloudRuntime(std::unique_ptr<Io> io);
    std::unique_ptr<Io> io_;
};

/// Whether the calling thread is already running inside an asynchronous runtime.
bool inside_async_runtime();

/// One exchange under `deadline`; when it has not ended by then the connection is dropped without
/// a close message and the result is "cloud STT timed out after {}s" with the deadline's seconds.
/// Blocks the calling thread on `runtime`.
Result<std::string> transcribe_with_deadline(
    CloudRuntime& runtime, const CloudSttConfig& config, std::span<const float> samples_16k,
    std::chrono::milliseconds deadline = kCloudSttDeadline);

}  // namespace tsl::stt_cloud
