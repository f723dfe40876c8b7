#pragma once
// How a text that a socket client chose appears in the broker's log: control characters written
// out and cut to a short length, so a client can neither forge log lines nor flood the log. Pure.
#include <cstddef>
#include <string>
#include <string_view>

namespace tsl::standin {

inline constexpr std::size_t kClientTextBytes = 120;

/// At most kClientTextBytes of `text` (back to a whole character, then "..."), escaped.
std::string client_text(std::string_view text);

}  // namespace tsl::standin
