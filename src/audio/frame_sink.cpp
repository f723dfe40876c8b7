#include "audio/frame_sink.h"

#include <utility>

namespace tsl::audio {

SharedFrameSink::SharedFrameSink(FrameSink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void SharedFrameSink::deliver(AudioFrame frame) const {
    std::lock_guard lock(state_->mutex);
    if (state_->poisoned) {
        return;
    }
    try {
        state_->sink(std::move(frame));
    } catch (...) {
        // Runs on an audio thread that must not see exceptions; the capture loses later frames.
        state_->poisoned = true;
    }
}

bool SharedFrameSink::poisoned() const {
    std::lock_guard lock(state_->mutex);
    return state_->poisoned;
}

}  // namespace tsl::audio
