#pragma once
// The frames of one page socket waiting to be written, oldest first. Pieces of one answer that
// wait side by side become one delta frame, so a service that streams its answer a character at a
// time costs the page one frame per write it could not take yet, not one per character; the
// bounds count what waits, in frames and in bytes. Not thread-safe: one per socket.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::standin {

class Outbox {
public:
    Outbox(std::size_t max_frames, std::size_t max_bytes)
        : max_frames_(max_frames), max_bytes_(max_bytes) {}

    /// Queues a finished frame; false (and nothing queued) when it does not fit.
    bool push(std::string frame);
    /// Queues a piece of the answer to `id`: joined to the newest waiting frame when that is a
    /// piece of the same answer, else a delta frame of its own. False when it does not fit.
    bool push_delta(std::int64_t id, std::string_view text,
                    const std::optional<std::string>& trace_id);
    /// The oldest frame's text, taken out (nothing joins it any more); none when empty.
    std::optional<std::string> take();

    bool empty() const { return waiting_.empty(); }
    std::size_t frames() const { return waiting_.size(); }
    /// The bytes held: finished frames whole, a delta by its text.
    std::size_t bytes() const { return bytes_; }

private:
    struct Waiting {
        std::string text;
        // Set for a delta frame not written out yet: `text` is then its joined pieces.
        std::optional<std::int64_t> delta_id;
        std::optional<std::string> trace_id;
    };
    bool fits(std::size_t more_frames, std::size_t more_bytes) const;

    std::size_t max_frames_;
    std::size_t max_bytes_;
    std::deque<Waiting> waiting_;
    std::size_t bytes_ = 0;
};

}  // namespace tsl::standin
