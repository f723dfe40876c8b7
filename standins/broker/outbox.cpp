/*
 * Queues outgoing frames within two bounds: push and push_delta add at the back, take removes from
 * the front. A delta waits as bare text and gets its JSON form from delta_frame only in take,
 * which is what lets later pieces join it. bytes_ must equal the summed sizes of the waiting
 * texts, so each change to the queue adjusts it.
 */
#include "outbox.h"

#include "protocol.h"

namespace tsl::standin {

// Both bounds are inclusive: with max_bytes_ 100 and 90 held, 10 more fit and 11 do not.
bool Outbox::fits(std::size_t more_frames, std::size_t more_bytes) const {
    return waiting_.size() + more_frames <= max_frames_ && bytes_ + more_bytes <= max_bytes_;
}

bool Outbox::push(std::string frame) {
    if (!fits(1, frame.size())) {
        return false;
    }
    bytes_ += frame.size();
    waiting_.push_back(Waiting{std::move(frame), std::nullopt, std::nullopt});
    return true;
}

bool Outbox::push_delta(std::int64_t id, std::string_view text,
                        const std::optional<std::string>& trace_id) {
    // Looking at the newest entry alone keeps the order of frames. A finished frame has no
    // delta_id and so never matches. Joining adds no frame, so it works even when the frame bound
    // is reached.
    if (!waiting_.empty() && waiting_.back().delta_id == id &&
        waiting_.back().trace_id == trace_id) {
        if (!fits(0, text.size())) {
            return false;
        }
        waiting_.back().text.append(text);
        bytes_ += text.size();
        return true;
    }
    if (!fits(1, text.size())) {
        return false;
    }
    bytes_ += text.size();
    waiting_.push_back(Waiting{std::string(text), id, trace_id});
    return true;
}

std::optional<std::string> Outbox::take() {
    if (waiting_.empty()) {
        return std::nullopt;
    }
    Waiting oldest = std::move(waiting_.front());
    waiting_.pop_front();
    bytes_ -= oldest.text.size();
    if (oldest.delta_id) {
        return delta_frame(*oldest.delta_id, oldest.text, oldest.trace_id);
    }
    return std::move(oldest.text);
}

}  // namespace tsl::standin
