#pragma once
// Incremental parser of a server-sent event stream: bytes arrive in arbitrary pieces, events come
// out whole. Not thread-safe: one parser per response.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tsl::standin {

/// The most one line of the stream may hold, and one event's data lines together.
inline constexpr std::size_t kMaxSseLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxSseEventBytes = 256 * 1024;

struct SseLimits {
    std::size_t line_bytes = kMaxSseLineBytes;
    std::size_t event_bytes = kMaxSseEventBytes;
};

struct SseEvent {
    /// The "event:" field, "message" when the event named none.
    std::string name;
    /// The "data:" lines joined with line feeds.
    std::string data;
};

class SseParser {
public:
    using Handler = std::function<void(const SseEvent&)>;
    explicit SseParser(Handler on_event, SseLimits limits = {})
        : on_event_(std::move(on_event)), limits_(limits) {}

    /// Feeds the next bytes; calls the handler for every event they complete.
    void feed(std::string_view bytes);
    /// The stream ended: an event without its closing blank line is delivered too.
    void finish();
    /// A line or an event went past its bound: the stream is broken, and nothing more of it is
    /// read or delivered.
    bool overflowed() const { return overflowed_; }

private:
    void line(std::string_view text);
    void dispatch();

    Handler on_event_;
    SseLimits limits_;
    bool overflowed_ = false;
    std::string pending_;
    bool after_cr_ = false;
    std::string name_;
    std::string data_;
    bool has_data_ = false;
};

}  // namespace tsl::standin
