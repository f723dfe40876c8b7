// The stand-in broker's frame reader over arbitrary bytes: a message put together from pieces of
// any size comes out whole within the limit and as its two ends beyond it, and either way is
// read into a frame or a refusal. The first byte picks the piece size, the second the limit.
#include "standins/broker/frame_assembler.h"
#include "standins/broker/protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tsl::standin;
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const std::size_t limit = data[1] % 2 == 0 ? size : 1 + data[1] * 4;
    const std::string_view message(reinterpret_cast<const char*>(data) + 2, size - 2);

    FrameAssembler assembler(limit);
    for (std::size_t at = 0; at < message.size(); at += piece) {
        assembler.add(message.substr(at, piece));
    }
    auto taken = assembler.take();
    if (const auto* text = std::get_if<std::string>(&taken)) {
        if (message.size() > limit || *text != message) {
            std::abort();
        }
        (void)parse_client_frame(*text);
    } else {
        const auto& oversized = std::get<OversizedFrame>(taken);
        if (message.size() <= limit || oversized.size != message.size() ||
            !message.starts_with(oversized.head) || !message.ends_with(oversized.tail) ||
            oversized.head.size() > FrameAssembler::kEndBytes ||
            oversized.tail.size() > FrameAssembler::kEndBytes) {
            std::abort();
        }
        const InvalidFrame refusal = oversized_frame_refusal(oversized, limit);
        if (refusal.trace_id && !refusal.id) {
            std::abort();
        }
    }
    // The next message starts empty.
    if (!std::get<std::string>(assembler.take()).empty()) {
        std::abort();
    }
    return 0;
}
