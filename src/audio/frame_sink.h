#pragma once
// The receiver of every frame of one capture, shared by both streams and the silence filler.
// Thread-safe: deliveries are serialised by one mutex, so sink calls never overlap.
#include "audio/audio_frame.h"

#include <functional>
#include <memory>
#include <mutex>

namespace tsl::audio {

/// Takes each frame by value; may be moved to another thread.
using FrameSink = std::function<void(AudioFrame frame)>;

class SharedFrameSink {
public:
    explicit SharedFrameSink(FrameSink sink);

    /// Calls the sink with the mutex held. A sink that once threw has left the capture's consumer
    /// in an unknown state, so it and every later frame are silently dropped.
    void deliver(AudioFrame frame) const;

    /// True once a sink call has failed; later frames are lost.
    bool poisoned() const;

private:
    struct State {
        std::mutex mutex;
        FrameSink sink;         // guarded by mutex
        bool poisoned = false;  // guarded by mutex
    };
    // Shared by design: both producers and the filler of a capture deliver to one sink.
    std::shared_ptr<State> state_;
};

}  // namespace tsl::audio
