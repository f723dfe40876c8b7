/*
 * Cuts a byte stream into lines and gathers their fields into one event, which a blank line hands
 * to the handler. The state outlives each call to feed, so a piece may end anywhere, even inside a
 * CR LF pair; finish belongs after the last piece. Once a bound is passed, both calls do nothing
 * more.
 */
#include "sse_parser.h"

namespace tsl::standin {

void SseParser::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (overflowed_) {
            return;
        }
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') {
                continue;  // the LF of a CR LF pair
            }
        }
        // A CR ends the line at once, so an event is not held back until the next byte shows
        // whether an LF follows.
        if (c == '\r' || c == '\n') {
            after_cr_ = c == '\r';
            line(pending_);
            pending_.clear();
            continue;
        }
        if (pending_.size() == limits_.line_bytes) {
            overflowed_ = true;
            return;
        }
        pending_ += c;
    }
}

void SseParser::finish() {
    if (overflowed_) {
        return;
    }
    if (!pending_.empty()) {
        line(pending_);
        pending_.clear();
    }
    dispatch();
}

void SseParser::line(std::string_view text) {
    if (text.empty()) {
        dispatch();
        return;
    }
    if (text.front() == ':') {
        return;  // comment
    }
    const auto colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : text.substr(colon + 1);
    if (value.starts_with(' ')) {
        value.remove_prefix(1);
    }
    if (field == "event") {
        name_ = value;
    } else if (field == "data") {
        // Tests the flag, not the text, so two empty data lines still give one line feed.
        if (has_data_) {
            data_ += '\n';
        }
        data_ += value;
        has_data_ = true;
        if (data_.size() > limits_.event_bytes) {
            overflowed_ = true;
        }
    }
}

void SseParser::dispatch() {
    if (has_data_ && !overflowed_) {
        on_event_(SseEvent{name_.empty() ? "message" : name_, data_});
    }
    name_.clear();
    data_.clear();
    has_data_ = false;
}

}  // namespace tsl::standin
