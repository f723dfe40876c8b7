#pragma once
// Incremental parser of a server-sent event stream: bytes arrive in arbitrary pieces, events come
// out whole. Not thread-safe: one parser per response.
#include <functional>
#include <string>
#include <string_view>

namespace tsl::standin {

struct SseEvent {
    /// The "event:" field, "message" when the event named none.
    std::string name;
    /// The "data:" lines joined with line feeds.
    std::string data;
};

class SseParser {
public:
    using Handler = std::function<void(const SseEvent&)>;
    explicit SseParser(Handler on_event) : on_event_(std::move(on_event)) {}

    /// Feeds the next bytes; calls the handler for every event they complete.
    void feed(std::string_view bytes);
    /// The stream ended: an event without its closing blank line is delivered too.
    void finish();

private:
    void line(std::string_view text);
    void dispatch();

    Handler on_event_;
    std::string pending_;
    bool after_cr_ = false;
    std::string name_;
    std::string data_;
    bool has_data_ = false;
};

}  // namespace tsl::standin
