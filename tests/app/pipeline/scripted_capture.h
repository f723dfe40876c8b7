#pragma once
// A capture holder for the capture loop that a test or a benchmark drives by hand: it keeps the
// loop's frame sink, through which the driver delivers frames, records the loop's calls, and fails
// or throws where the driver says.
#include "app/pipeline/loop_capture.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tsl::pipeline::test {

/// The capture side its driver (a test, a benchmark) holds. Thread-safe.
struct CaptureControl {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<audio::FrameSink> sink;
    bool opened = false;
    std::optional<std::string> open_error;
    std::optional<std::string> rebuild_error;
    /// Resuming throws std::bad_alloc, as a failed allocation inside the loop would.
    bool rebuild_throws = false;
    /// Run on the loop's thread when it pauses the streams (after the pause edge is seen, before
    /// the new epoch is applied), without the control's lock.
    std::function<void()> on_pause;
    /// Run on the loop's thread when it asks how many streams ended (once a pass while it runs,
    /// after it has looked at the pause flag), without the control's lock.
    std::function<void()> on_ended_count;
    std::size_t open_streams = 2;
    /// Of those, the ones whose source ended; a resume without rebuild_error rebuilds them.
    std::size_t ended_streams = 0;
    std::vector<std::string> calls;

    void deliver(audio::AudioFrame frame);
    /// Drops the sink, as a capture whose sources are gone.
    void disconnect();
    void wait_opened();
    std::vector<std::string> call_list();
};

/// The capture holder over `control`; it drops the sink when the loop lets it go.
LoopCapturePtr scripted_capture(std::shared_ptr<CaptureControl> control);

}  // namespace tsl::pipeline::test
