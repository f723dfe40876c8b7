// The page-call reader over arbitrary bytes: a call that reads names a command and carries an
// object of arguments; anything else is refused with one of its fixed texts, never an exception.
#include "app/desktop/bridge_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto call = tsl::app::desktop::parse_bridge_call(message);
    if (call && !call->args.is_object()) {
        std::abort();
    }
    if (!call && call.error().message().empty()) {
        std::abort();
    }
    // The reply to any text stays one JSON string.
    (void)tsl::app::desktop::reply_error(message);
    return 0;
}
