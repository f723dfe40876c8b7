// The server-sent-events parser over arbitrary bytes: the same events come out whether the
// stream arrives at once or cut into pieces (the first byte picks their size).
#include "standins/broker/sse_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

std::vector<tsl::standin::SseEvent> events_of(std::string_view stream, std::size_t piece) {
    std::vector<tsl::standin::SseEvent> events;
    tsl::standin::SseParser parser([&](const tsl::standin::SseEvent& e) { events.push_back(e); });
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        parser.feed(stream.substr(at, piece));
    }
    parser.finish();
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto whole = events_of(stream, stream.size() + 1);
    const auto pieces = events_of(stream, 1 + data[0] % 16);
    if (whole.size() != pieces.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (whole[i].name != pieces[i].name || whole[i].data != pieces[i].data ||
            whole[i].name.empty()) {
            std::abort();
        }
    }
    return 0;
}
