#pragma once
// One incoming socket message, put together from the pieces the socket delivers, with a bound on
// what is held: up to the frame limit the whole text is kept; beyond it only its first and last
// bytes, enough to answer the request it carried with a provider error while the session goes on.
// Not thread-safe: one per socket.
#include "protocol.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace tsl::standin {

/// A message beyond the limit: its size and the bytes kept of its two ends.
struct OversizedFrame {
    std::size_t size = 0;
    std::string head;
    std::string tail;
};

class FrameAssembler {
public:
    static constexpr std::size_t kEndBytes = 256;

    explicit FrameAssembler(std::size_t limit) : limit_(limit) {}

    /// The next piece of the current message.
    void add(std::string_view piece);
    /// The current message is complete: its text, or what was kept of an oversized one. Starts
    /// the next message.
    std::variant<std::string, OversizedFrame> take();

private:
    std::size_t limit_;
    std::size_t size_ = 0;
    bool over_ = false;
    // The whole text while within the limit; afterwards its first kEndBytes.
    std::string text_;
    std::string tail_;
};

/// The refusal of an oversized message: for a request whose leading "id" can be read, a refusal
/// of that request (with the "traceId" that ends it, when it can be read) with the code
/// "request-too-large"; otherwise a refusal of the frame.
InvalidFrame oversized_frame_refusal(const OversizedFrame& frame, std::size_t limit);

}  // namespace tsl::standin
