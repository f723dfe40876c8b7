#include "frame_assembler.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace tsl::standin {
namespace {

/// Reads the first member of the top-level object and keeps it when it is an integer "id"; stops
/// at anything else. Used on the head of a message, which is cut anywhere.
class LeadingId final : public nlohmann::json::json_sax_t {
public:
    std::optional<std::int64_t> id;

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t value) override {
        if (id_next_) {
            id = value;
        }
        return false;
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (id_next_ &&
            value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            id = static_cast<std::int64_t>(value);
        }
        return false;
    }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return !opened_ && (opened_ = true); }
    bool key(string_t& name) override {
        id_next_ = name == "id";
        return id_next_;
    }
    bool end_object() override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
        return false;
    }

private:
    bool opened_ = false;
    bool id_next_ = false;
};

std::optional<std::int64_t> leading_id(std::string_view head) {
    LeadingId reader;
    try {
        nlohmann::json::sax_parse(head, &reader, nlohmann::json::input_format_t::json,
                                  /*strict=*/false);
    } catch (const nlohmann::json::exception&) {
    }
    return reader.id;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// Drops `expected` from the end of `text` after any blanks; false when it is not there.
bool drop_back(std::string_view& text, std::string_view expected) {
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    if (!text.ends_with(expected)) {
        return false;
    }
    text.remove_suffix(expected.size());
    return true;
}

/// The value of a closing `,"traceId":"..."}` member, when the tail ends with one whose text has
/// no escapes.
std::optional<std::string> closing_trace_id(std::string_view tail) {
    if (!drop_back(tail, "}") || !drop_back(tail, "\"")) {
        return std::nullopt;
    }
    const auto open = tail.find_last_of("\"\\");
    if (open == std::string_view::npos || tail[open] != '"') {
        return std::nullopt;
    }
    const std::string value(tail.substr(open + 1));
    tail = tail.substr(0, open);
    if (!drop_back(tail, ":") || !drop_back(tail, "\"traceId\"") || !drop_back(tail, ",")) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

void FrameAssembler::add(std::string_view piece) {
    size_ += piece.size();
    if (size_ <= limit_) {
        text_.append(piece);
        return;
    }
    if (!over_) {
        // Just crossed the limit: keep the head, and from now on only a tail.
        over_ = true;
        tail_ = std::move(text_);
        text_ = tail_.substr(0, kEndBytes);
    }
    tail_.append(piece);
    if (tail_.size() > kEndBytes) {
        tail_.erase(0, tail_.size() - kEndBytes);
    }
}

std::variant<std::string, OversizedFrame> FrameAssembler::take() {
    const std::size_t size = std::exchange(size_, 0);
    over_ = false;
    std::string text = std::exchange(text_, {});
    std::string tail = std::exchange(tail_, {});
    if (size <= limit_) {
        return text;
    }
    return OversizedFrame{size, std::move(text), std::move(tail)};
}

InvalidFrame oversized_frame_refusal(const OversizedFrame& frame, std::size_t limit) {
    std::string reason =
        fmt::format("the frame has {} bytes; the broker takes at most {} bytes in one frame",
                    frame.size, limit);
    const auto id = leading_id(frame.head);
    if (!id) {
        return InvalidFrame{std::move(reason), std::nullopt, std::nullopt};
    }
    return InvalidFrame{std::move(reason), id, closing_trace_id(frame.tail), "request-too-large"};
}

}  // namespace tsl::standin
